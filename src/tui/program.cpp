/*
 * Runs the terminal event loop: a Session starts the signal pipe, raw mode and the start
 * sequences, and undoes them on close() or destruction. loop hands each queued message to the
 * model's Update and runs the returned command, whose message goes to the front of the queue so it
 * is handled next. Once the queue is empty it draws the frame, then polls the signal pipe and the
 * input. Signal bytes become a quit, an interrupt or a resize; input bytes pass through
 * KeyDecoder; a poll timeout flushes held-back bytes. Run wraps loop so that exceptions become
 * errors.
 */
#include "tui/program.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>

#include <poll.h>

#include "support/io.h"
#include "tui/keys.h"
#include "tui/render.h"
#include "tui/terminal.h"

namespace tolvy::tui {

// Both errors are reached through a pointer from new that is never deleted, so the references stay
// valid through static destruction.
const Error& ErrInterrupted = *new Error(Error::Plain("program was interrupted"));
const Error& errInputClosed = *new Error(Error::Plain("read input: EOF"));

Cmd Quit() {
  return [] { return std::optional<Msg>(QuitMsg{}); };
}

namespace {

// How long the rest of an escape sequence may take to arrive before a lone
// Escape byte counts as the Escape key.
constexpr int kEscapeWaitMs = 50;

constexpr std::string_view kStart = "\x1b[?25l\x1b[?2004h";  // hide the cursor, mark pastes
constexpr std::string_view kStop = "\x1b[?2004l\x1b[?25h";

// Sets the terminal up and, on every way out, puts it back.
class Session {
 public:
  explicit Session(const ProgramOptions& options) : options_(options), out_(options.OutputFD) {}
  ~Session() { close(); }

  // opened_ is set before kStart is written, so close() writes kStop even when that write fails.
  // If raw mode fails, the started signal pipe is stopped later by close() in the destructor.
  Error open() {
    if (Error err = signals_.start()) return err;
    if (Error err = raw_.enter(options_.InputFD)) return err;
    opened_ = true;
    return out_.Write(kStart);
  }

  // force skips the renderer's unchanged-frame check. An empty result means nothing changed, and
  // nothing is written.
  Error draw(const Model& model, bool force = false) {
    std::string bytes = renderer_.draw(model.View(), size_.width, size_.height, force);
    return bytes.empty() ? Error() : out_.Write(bytes);
  }

  // Leaves the frame, restores the terminal and the signal dispositions.
  void close() {
    // close() runs both when called and from the destructor. Clearing opened_ keeps the second
    // call from writing, and restore() and stop() do nothing once undone.
    if (opened_) {
      std::string bytes = renderer_.finish();
      bytes += kStop;
      (void)out_.Write(bytes);
      opened_ = false;
    }
    raw_.restore();
    signals_.stop();
  }

  int signalFD() const { return signals_.fd(); }
  // Set by loop on each WindowSizeMsg before the model sees it. Zeros mean the size is unknown,
  // and the renderer then sets no limit.
  Size size_;

 private:
  ProgramOptions options_;
  support::FDWriter out_;
  signalPipe signals_;
  rawMode raw_;
  inlineRenderer renderer_;
  bool opened_ = false;
};

enum class Outcome { kRunning, kQuit, kInterrupted };

Expected<Model*> loop(Model& model, const ProgramOptions& options) {
  Session session(options);
  if (Error err = session.open()) return Fail(err);

  std::deque<Msg> queue;
  session.size_ = windowSize(options.OutputFD);
  // A size message is queued only when the output is a terminal with a known width.
  if (session.size_.width > 0) queue.push_back(WindowSizeMsg{session.size_.width, session.size_.height});

  // A command's message goes to the front, so it is handled before messages that were queued
  // earlier.
  auto run = [&](const Cmd& cmd) {
    if (!cmd) return;
    if (std::optional<Msg> msg = cmd()) queue.push_front(std::move(*msg));
  };
  run(model.Init());
  if (Error err = session.draw(model)) return Fail(err);

  KeyDecoder decoder;
  Outcome outcome = Outcome::kRunning;
  while (true) {
    bool resized = false;
    while (!queue.empty() && outcome == Outcome::kRunning) {
      Msg msg = std::move(queue.front());
      queue.pop_front();
      // A QuitMsg never reaches Update. The messages left behind it stay queued but are not
      // handled.
      if (std::holds_alternative<QuitMsg>(msg)) {
        outcome = Outcome::kQuit;
        break;
      }
      if (auto* ws = std::get_if<WindowSizeMsg>(&msg)) {
        session.size_ = {ws->Width, ws->Height};
        // resized forces a full redraw at the new size even if the view text did not change.
        resized = true;
      }
      run(model.Update(msg));
    }
    if (outcome == Outcome::kInterrupted) {
      session.close();
      return Fail(ErrInterrupted);
    }
    // The draw comes after the batch and before the quit check, so the final frame is on screen
    // before close() leaves it.
    if (Error err = session.draw(model, resized)) return Fail(err);
    if (outcome == Outcome::kQuit) {
      session.close();
      return &model;
    }

    pollfd fds[2] = {{session.signalFD(), POLLIN, 0}, {options.InputFD, POLLIN, 0}};
    // With held-back bytes the wait is at most kEscapeWaitMs. Otherwise poll blocks until a signal
    // or input arrives.
    int ready = poll(fds, 2, decoder.Pending() ? kEscapeWaitMs : -1);
    if (ready < 0) {
      // Going back to the top redraws, and the renderer writes nothing if the view is unchanged.
      if (errno == EINTR) continue;
      return Fail(Errorf("wait for input: {}", std::strerror(errno)));
    }
    if (fds[0].revents & POLLIN) {
      unsigned char signals[16];
      ssize_t n = read(session.signalFD(), signals, sizeof signals);
      for (ssize_t i = 0; i < n; ++i) {
        // SIGINT outranks SIGTERM within one batch of bytes, and SIGTERM only turns a running loop
        // into a quit.
        if (signals[i] == SIGINT) outcome = Outcome::kInterrupted;
        if (signals[i] == SIGTERM && outcome == Outcome::kRunning) outcome = Outcome::kQuit;
        if (signals[i] == SIGWINCH) {
          Size s = windowSize(options.OutputFD);
          queue.push_back(WindowSizeMsg{s.width, s.height});
        }
      }
      if (outcome == Outcome::kInterrupted) {
        session.close();
        return Fail(ErrInterrupted);
      }
      // On quit the queued messages, including resizes from this batch, are dropped. The next pass
      // draws once and returns the model.
      if (outcome == Outcome::kQuit) queue.clear();
      // Input is not read in this pass; it is still readable and is read after the next poll.
      continue;
    }
    // A timeout happens only when bytes were pending, so Take(true) decides a lone Escape or drops
    // a cut-off sequence.
    if (ready == 0) {
      for (Msg& m : decoder.Take(true)) queue.push_back(std::move(m));
      continue;
    }
    // A hang-up or error also leads to a read, which reports it as EOF or as errno.
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      ssize_t n = read(options.InputFD, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return Fail(Errorf("read input: {}", std::strerror(errno)));
      }
      if (n == 0) return Fail(errInputClosed);
      decoder.Feed(std::string_view(buf, static_cast<size_t>(n)));
      for (Msg& m : decoder.Take(false)) queue.push_back(std::move(m));
    }
    if (fds[1].revents & POLLNVAL) return Fail(Error::Plain("read input: bad file descriptor"));
  }
}

}  // namespace

// Exceptions from the model or the decoder unwind through the Session destructor, which restores
// the terminal before this catch runs.
Expected<Model*> Run(Model& model, const ProgramOptions& options) {
  try {
    return loop(model, options);
  } catch (const std::exception& e) {
    return Fail(Errorf("program failed: {}", e.what()));
  }
}

}  // namespace tolvy::tui
