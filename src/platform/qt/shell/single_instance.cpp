#include "platform/qt/shell/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/file_write.h"
#include "base/system_paths.h"

namespace zv::qt {
namespace {

namespace fs = std::filesystem;

constexpr int kHandOverTries = 40;
constexpr auto kHandOverPause = std::chrono::milliseconds(25);
// Each try loses only to an owner that ended and removed its lock file meanwhile.
constexpr int kLockTries = 5;
// A message ends at a line break (the compact JSON holds none); the owner answers
// this one byte once it has taken the message.
constexpr char kMessageEnd = '\n';
constexpr char kTaken = '1';
// How long hand_over waits for the owner's answer to a message it has sent.
constexpr auto kAnswerWait = std::chrono::milliseconds(5000);

// The user whose desktop this copy serves: an elevated copy (pkexec, sudo) acts
// for the user who asked for it.
uid_t desktop_user() { return elevated_for_user().value_or(::getuid()); }

// Whether the user (or the administrator, for an elevated copy) made it.
bool made_by(uid_t owner, uid_t user) { return owner == user || owner == 0; }

// A folder of the user's alone, where no other user can put a lock or a socket
// first: the runtime folder, else the user's own folder under the temporary
// folder. An elevated copy looks for the same folders of the user it acts for.
Expected<fs::path, int> guard_folder(uid_t user) {
  if (user == ::geteuid()) {
    if (auto runtime = user_runtime_folder()) return *runtime;
    return make_private_temp_folder();
  }
  std::vector<fs::path> candidates;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    candidates.emplace_back(runtime);
  candidates.push_back("/run/user/" + std::to_string(user));
  candidates.push_back(temp_dir() / ("zorvelin-" + std::to_string(user)));
  for (const fs::path& folder : candidates) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user &&
        (info.st_mode & 077) == 0) {
      return folder;
    }
  }
  return unexpected(ENOENT);
}

}  // namespace

std::string encode_message(const SecondInstanceMessage& message) {
  QJsonArray args;
  for (const auto& a : message.args) args.append(QString::fromStdString(a));
  QJsonObject object;
  object.insert("args", args);
  object.insert("cwd", QString::fromStdString(message.working_directory));
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

bool decode_message(const std::string& bytes, SecondInstanceMessage& out) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(bytes), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return false;
  const QJsonObject object = document.object();
  if (!object.value("args").isArray() || !object.value("cwd").isString()) return false;
  out.args.clear();
  for (const auto& a : object.value("args").toArray()) {
    if (!a.isString()) return false;
    out.args.push_back(a.toString().toStdString());
  }
  out.working_directory = object.value("cwd").toString().toStdString();
  return true;
}

SingleInstance::SingleInstance(const std::string& identifier, SingleInstanceLimits limits)
    : user_(desktop_user()), limits_(limits) {
  const std::string base = identifier + "-" + std::to_string(user_);
  auto folder = guard_folder(user_);
  if (!folder) {
    folder_error_ = folder.error();
    return;
  }
  lock_path_ = *folder / (base + ".lock");
  socket_path_ = *folder / (base + ".sock");
}

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::acquire() {
  if (!acquire_lock_only()) return false;
  listen();
  return true;
}

bool SingleInstance::acquire_lock_only() {
  if (lock_fd_ >= 0) return true;
  lock_error_ = folder_error_;
  if (folder_error_ != 0) return false;
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    const int fd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      lock_error_ = errno;
      return false;
    }
    // A lock someone else made is no sign of a copy of ours: held by another
    // user, it would send this copy's command line to that user's socket.
    struct stat held = {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || !made_by(held.st_uid, user_)) {
      lock_error_ = EACCES;
      ::close(fd);
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) lock_error_ = errno;
      ::close(fd);
      return false;
    }
    // An owner that ended removed the file it locked: a lock on that file, opened just
    // before, guards nothing. The file now at the path is the one to lock.
    struct stat named = {};
    if (::lstat(lock_path_.c_str(), &named) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      // An elevated copy's lock in the user's folder is the user's, so that
      // the user's next copy finds it held rather than unusable.
      give_to_folder_user(lock_path_);
      lock_fd_ = fd;
      return true;
    }
    ::close(fd);
  }
  return false;
}

void SingleInstance::stop_answering() {
  answering_ = false;
  if (server_) {
    server_->close();
    delete server_;
  }
}

void SingleInstance::remove_files_if_owned() {
  if (lock_fd_ < 0) return;
  ::unlink(socket_path_.c_str());
  ::unlink(lock_path_.c_str());
}

void SingleInstance::listen() {
  if (server_ || lock_fd_ < 0) return;
  // Holding the lock makes any socket left at the path a stale one.
  QLocalServer::removeServer(QString::fromStdString(socket_path_.string()));
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept_connections);
  // And its socket the user's, which the user's next copy may then speak to.
  if (server_->listen(QString::fromStdString(socket_path_.string()))) give_to_folder_user(socket_path_);
}

void SingleInstance::release() {
  if (server_) {
    server_->close();
    delete server_;
  }
  if (lock_fd_ >= 0) {
    ::flock(lock_fd_, LOCK_UN);
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

void SingleInstance::accept_connections() {
  while (answering_ && server_ && server_->hasPendingConnections()) {
    QLocalSocket* socket = server_->nextPendingConnection();
    // Each open connection holds up to the message cap: their number is capped too.
    if (open_connections_ >= limits_.max_connections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++open_connections_;
    struct Connection {
      QByteArray bytes;
      bool finished = false;
    };
    auto connection = std::make_shared<Connection>();
    const qint64 cap = static_cast<qint64>(limits_.max_message_bytes);
    // Qt's own buffer of the socket holds no more than one byte past the cap either.
    socket->setReadBufferSize(cap + 1);
    // Too long or too slow: dropped unread, and the socket closed.
    auto refuse = [this, socket, connection] {
      if (connection->finished) return;
      connection->finished = true;
      --open_connections_;
      connection->bytes.clear();
      socket->abort();
      socket->deleteLater();
    };
    // The message ends at its line break, answered with kTaken once it is taken, or
    // at the end of the connection (a sender that waits for no answer).
    auto finish = [this, socket, connection](bool at_end) {
      if (connection->finished || !answering_) return;
      const qsizetype end = connection->bytes.indexOf(kMessageEnd);
      if (end < 0 && !at_end) return;
      connection->finished = true;
      --open_connections_;
      SecondInstanceMessage message;
      const QByteArray text = end < 0 ? connection->bytes : connection->bytes.left(end);
      if (decode_message(text.toStdString(), message)) {
        if (on_message) on_message(std::move(message));
        if (!at_end) {
          socket->write(&kTaken, 1);
          socket->flush();
        }
      }
      socket->disconnectFromServer();
      socket->deleteLater();
    };
    auto take = [this, socket, connection, cap, refuse, finish] {
      if (connection->finished || !answering_) return;
      connection->bytes.append(socket->read(cap + 1 - connection->bytes.size()));
      if (connection->bytes.size() > cap) {
        refuse();
        return;
      }
      finish(false);
    };
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, socket, refuse);
    limit->start(limits_.connection_time);
    connect(socket, &QLocalSocket::readyRead, socket, take);
    connect(socket, &QLocalSocket::disconnected, this, [take, finish] {
      take();
      finish(true);
    });
  }
}

SingleInstance::Attempt SingleInstance::try_hand_over(const std::string& bytes,
                                                      std::chrono::steady_clock::time_point until) const {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path_.string();
  if (path.empty() || path.size() >= sizeof address.sun_path) return Attempt::unusable;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Only a socket of the user's own copy hears the command line.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return Attempt::no_owner_socket;
  if (!S_ISSOCK(info.st_mode) || !made_by(info.st_uid, user_)) return Attempt::unusable;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Attempt::unusable;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return Attempt::no_owner_socket;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return Attempt::not_taken;
    }
    done += static_cast<std::size_t>(n);
  }
  // An owner whose loop has ended never answers: its socket closes with the process.
  char answer = 0;
  ssize_t got = -1;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0) got = ::recv(fd, &answer, 1, 0);
    break;
  }
  ::close(fd);
  return got == 1 && answer == kTaken ? Attempt::taken : Attempt::not_taken;
}

bool SingleInstance::hand_over(const SecondInstanceMessage& message) const {
  const std::string bytes = encode_message(message) + kMessageEnd;
  for (int attempt = 0; attempt < kHandOverTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kHandOverPause);
    switch (try_hand_over(bytes, std::chrono::steady_clock::now() + kAnswerWait)) {
      case Attempt::taken:
        return true;
      case Attempt::unusable:
        return false;
      case Attempt::not_taken:
      case Attempt::no_owner_socket:
        break;
    }
  }
  return false;
}

SingleInstance::Start SingleInstance::hand_over_or_own(const SecondInstanceMessage& message,
                                                       std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  const std::string bytes = encode_message(message) + kMessageEnd;
  while (true) {
    // The owner has ended (or is ending and has given its lock file up).
    if (acquire_lock_only()) return Start::owner;
    if (lock_error_ != 0) return Start::gave_up;
    switch (try_hand_over(bytes, until)) {
      case Attempt::taken:
        return Start::handed_over;
      case Attempt::unusable:
        return Start::gave_up;
      case Attempt::not_taken:
      case Attempt::no_owner_socket:
        break;
    }
    if (std::chrono::steady_clock::now() >= until) return Start::gave_up;
    std::this_thread::sleep_for(kHandOverPause);
  }
}

}  // namespace zv::qt
