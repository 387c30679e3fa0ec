#pragma once
// The single-instance guard: an exclusive lock on a file named by the application
// identifier and the desktop user, held by the first copy, plus a local socket on
// which that copy hears from later ones, both in a folder of the user's alone
// (the runtime folder, else the user's own folder under the temporary folder).
// The lock dies with its process, so a crashed copy never blocks the next start.
// An elevated copy (pkexec, sudo) keys the guard by the user who asked for it,
// and looks in that user's folders, so both meet at the same name. A lock or
// socket that neither the user nor the administrator made is refused.

#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QLocalServer;

namespace zv::qt {

struct SecondInstanceMessage {
  std::vector<std::string> args;
  std::string working_directory;
};

// Any local process of the user can reach the socket: what one connection may
// cost the owner is bounded. A second start sends its few hundred bytes at once.
struct SingleInstanceLimits {
  std::size_t max_message_bytes = 64 * 1024;
  std::chrono::milliseconds connection_time{2000};  // the whole message must arrive within it
  // Connections served at once; one more is closed unread as it arrives.
  std::size_t max_connections = 8;
};

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(const std::string& identifier, SingleInstanceLimits limits = {});
  ~SingleInstance() override;

  // True when this copy now owns the guard: the lock, then the listening socket.
  // The socket needs Qt's event loop; acquire_lock_only and listen split the two
  // so the lock is tried before the application is built.
  bool acquire();
  bool acquire_lock_only();
  void listen();
  void release();
  // As the owner ends: its socket and lock file go, the lock itself with the process.
  // Only system calls, so any thread may call it, the event loop stopped or not.
  void remove_files_if_owned();
  bool owned() const { return lock_fd_ >= 0; }
  // Why the last acquire failed: 0 when another copy holds the guard, else the
  // system's error number of a guard folder or lock file that could not be had
  // (EACCES for a lock that is not the user's).
  int lock_error() const { return lock_error_; }

  // A later copy: looks for the owner's socket (40 tries, 25 ms apart) and sends
  // it the command line. Returns whether an owner took it: an owner that is ending
  // takes none, and says so by closing the connection unanswered.
  bool hand_over(const SecondInstanceMessage& message) const;

  // A later copy, as it starts: hands the command line over, or, when the owner is
  // ending, waits for it to end and takes the guard itself, so that a start made
  // during the exit is not lost. Gives up after `limit`.
  enum class Start { handed_over, owner, gave_up };
  Start hand_over_or_own(const SecondInstanceMessage& message, std::chrono::milliseconds limit);

  // As the exit begins: later copies are no longer answered, so they wait for this
  // one to end. The lock stays until remove_files_if_owned.
  void stop_answering();

  std::function<void(SecondInstanceMessage)> on_message;

  const std::filesystem::path& socket_path() const { return socket_path_; }
  // Connections being served now.
  std::size_t open_connections() const { return open_connections_; }

 private:
  void accept_connections();
  enum class Attempt { taken, not_taken, no_owner_socket, unusable };
  // One connection to the owner's socket: the message, then the owner's answer,
  // awaited until `until`.
  Attempt try_hand_over(const std::string& bytes, std::chrono::steady_clock::time_point until) const;

  unsigned user_ = 0;  // the desktop user's id
  int folder_error_ = 0;
  std::filesystem::path lock_path_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int lock_error_ = 0;
  SingleInstanceLimits limits_;
  std::size_t open_connections_ = 0;
  bool answering_ = true;
  QPointer<QLocalServer> server_;
};

// Used by tests: the message as it travels, and back.
std::string encode_message(const SecondInstanceMessage& message);
bool decode_message(const std::string& bytes, SecondInstanceMessage& out);

}  // namespace zv::qt
