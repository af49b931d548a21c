# Sourced by the end-to-end tests that drive the page's commands: a test
# page in place of the installed one, which polls cmd.json and posts each
# command newer than the one it saw first (so a page loaded later doesn't
# run the earlier ones again); it logs "test page polling" through the
# page's log command once it polls.

# install_command_page FOLDER MARKER: puts the page, showing the text
# MARKER, and the first cmd.json into the page folder FOLDER.
install_command_page() {
  page_folder="$1"
  cat > "$page_folder/index.html" <<PAGE
<!doctype html><html><body><p>$2</p><script>
(function () {
  var seen = -1, polls = 0;
  function post(cmd, data) {
    window.webkit.messageHandlers.braidnet.postMessage(JSON.stringify({cmd: cmd, data: data}));
  }
  function poll() {
    fetch("/cmd.json?p=" + (++polls) + "-" + Date.now(), {cache: "no-store"})
      .then(function (r) { return r.json(); })
      .then(function (c) {
        if (seen < 0) { seen = c.n; post("logInfo", {entry: "test page polling"}); }
        else if (c.n > seen) { seen = c.n; post(c.cmd, c.data); }
      })
      .catch(function (e) { post("logInfo", {entry: "test page poll failed: " + e}); })
      .then(function () { setTimeout(poll, 100); });
  }
  poll();
})();
</script></body></html>
PAGE
  echo '{"n": 0}' > "$page_folder/cmd.json"
}

# send CMD [DATA]: the page posts CMD with DATA (a JSON text; {} when empty).
sent=0
send() {
  sent=$((sent + 1))
  data="${2:-}"
  [ -n "$data" ] || data='{}'
  # Each text a different length: the server tells a changed file by its
  # size and time, and several changes can fall into one second.
  pad=$(printf "%${sent}s" "")
  printf '{"n": %d, "cmd": "%s", "data": %s, "pad": "%s"}\n' "$sent" "$1" "$data" "$pad" \
    > "$page_folder/cmd.json.new"
  mv "$page_folder/cmd.json.new" "$page_folder/cmd.json"
}
