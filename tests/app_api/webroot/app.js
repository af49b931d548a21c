window.fixture = "app";
