/*
 * Runs a Python HTTPS server as a child process and talks to it through two pipes. Commands go to
 * its standard input one per line, and a reader thread parses its standard output. The reader
 * turns "listening", "request" and "ok" lines into the port, the request list and a count of
 * acknowledgements, all under one mutex, and wakes waiters through one condition variable. Start
 * must succeed before the other calls. Answer and Requests wait for the acknowledgement that
 * follows their command. Stop asks the server to quit, kills it after five seconds if it hasn't
 * ended, and reaps it.
 */
#include "tests/desktopui/messageserver.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "base/safejson.h"
#include "base/syscommandexec.h"
#include "tests/testing/childsetup.h"

namespace desktopui_test {

namespace {
const char kServerDir[] = BRAIDNET_SOURCE_DIR "/standins/messageserver";
}  // namespace

MessageServer::~MessageServer() { Stop(); }

bool MessageServer::Start() {
  // The certificates are made in the temporary folder first, because the server is started with
  // their paths.
  const std::string certs = "sh " + braidnet::shellQuote(std::string(kServerDir) + "/make_test_certs.sh") +
                            " " + braidnet::shellQuote(dir_.path());
  if (system(certs.c_str()) != 0) return false;
  // toChild carries commands to the server's stdin, and fromChild carries its stdout back to the
  // reader.
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0) return false;
  if (pipe(fromChild) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return false;
  }
  const std::string script = std::string(kServerDir) + "/messageserver.py";
  const std::string cert = dir_.file("server.pem"), key = dir_.file("server.key");
  pid_ = fork();
  if (pid_ == 0) {
    // In the child, the pipes are wired onto stdin and stdout, every original end is closed, and
    // the process is replaced. Exit code 127 means exec failed.
    testing_util::UnblockSignalsInChild();
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[0]);
    close(toChild[1]);
    close(fromChild[0]);
    close(fromChild[1]);
    execl("/usr/bin/python3", "python3", script.c_str(), "--cert", cert.c_str(), "--key",
          key.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent closes the child's ends so that the reader sees end of file once the child exits.
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  if (pid_ < 0) return false;
  reader_ = std::thread([this] { Read(); });
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns false if no listening line came within 10 s, or if the output ended first.
  changed_.wait_for(lock, std::chrono::seconds(10), [this] { return listening_ || ended_; });
  return listening_;
}

void MessageServer::Stop() {
  // Nothing to stop when Start never forked or Stop has already run.
  if (pid_ <= 0) return;
  Send("quit\n");
  close(in_);
  in_ = -1;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A server whose output hasn't ended within 5 s is killed, which closes the pipe and lets the
    // reader finish.
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [this] { return ended_; })) {
      kill(pid_, SIGKILL);
    }
  }
  if (reader_.joinable()) reader_.join();
  close(out_);
  // Reaps the child so it doesn't stay behind as a zombie.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool MessageServer::Answer(int status, const std::string& body, int delayMs) {
  // Each body goes to a fresh numbered file (answer1, answer2 and so on), and the server is sent
  // that file's path instead of the body.
  const std::string file = dir_.file("answer" + std::to_string(++bodies_));
  if (!testing_util::WriteFile(file, body)) return false;
  int wanted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count is read before sending, so the wait below is for this command's own ok. With 3
    // seen, it waits for a 4th.
    wanted = oks_ + 1;
  }
  if (!Send("answer " + std::to_string(status) + " " + std::to_string(delayMs) + " " + file +
            "\n")) {
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return oks_ >= wanted; });
}

std::vector<Json::Value> MessageServer::Requests() {
  // The server writes each request down before it answers it: once its
  // answer to "sync" is read, so is every request answered before.
  int wanted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted = oks_ + 1;
  }
  const bool synced = Send("sync\n");
  std::unique_lock<std::mutex> lock(mutex_);
  if (synced) {
    // Unlike Answer, this also stops waiting once the server's output has ended. It returns
    // whatever was recorded either way.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return oks_ >= wanted || ended_; });
  }
  return requests_;
}

bool MessageServer::WaitForRequests(size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return requests_.size() >= count; });
}

bool MessageServer::Send(const std::string& command) {
  if (in_ < 0) return false;
  // A short write counts as a failure.
  return write(in_, command.data(), command.size()) == static_cast<ssize_t>(command.size());
}

void MessageServer::Read() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out_, buffer, sizeof(buffer));
    // End of file or a read error ends the loop, and the server is then marked as ended.
    if (n <= 0) break;
    pending.append(buffer, n);
    size_t end;
    // One read may hold several lines or part of one, and any remainder stays in pending for the
    // next read.
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      std::lock_guard<std::mutex> lock(mutex_);
      if (line.rfind("listening ", 0) == 0) {
        // The offset 10 skips the "listening " prefix.
        port_ = atoi(line.c_str() + 10);
        listening_ = true;
      } else if (line.rfind("request ", 0) == 0) {
        Json::Value request;
        // A request line whose JSON doesn't parse is dropped.
        if (braidnet::json::parse(line.substr(8), &request)) requests_.push_back(request);
      } else if (line.rfind("ok ", 0) == 0) {
        ++oks_;
      }
      // Every line wakes all waiters, and each of them checks its own condition.
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

}  // namespace desktopui_test
