#include "platform/qt/shell/single_instance.h"

#include <errno.h>
#include <fcntl.h>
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
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/system_paths.h"

namespace zv::qt {
namespace {

namespace fs = std::filesystem;

constexpr int kHandOverTries = 40;
constexpr auto kHandOverPause = std::chrono::milliseconds(25);
// Each try loses only to an owner that ended and removed its lock file meanwhile.
constexpr int kLockTries = 5;

std::string desktop_user() {
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  return std::to_string(::getuid());
}

fs::path guard_folder() {
  // One folder every copy of this user sees, elevated or not: not the per-user runtime folder.
  // Not checked here: a folder that is not there fails the lock's open, which the caller reports.
  return temp_dir();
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
  for (const QJsonValue& a : object.value("args").toArray()) {
    if (!a.isString()) return false;
    out.args.push_back(a.toString().toStdString());
  }
  out.working_directory = object.value("cwd").toString().toStdString();
  return true;
}

SingleInstance::SingleInstance(const std::string& identifier, SingleInstanceLimits limits) : limits_(limits) {
  const std::string base = identifier + "-" + desktop_user();
  lock_path_ = guard_folder() / (base + ".lock");
  socket_path_ = guard_folder() / (base + ".sock");
}

SingleInstance::~SingleInstance() { release(); }

bool SingleInstance::acquire() {
  if (!acquire_lock_only()) return false;
  listen();
  return true;
}

bool SingleInstance::acquire_lock_only() {
  if (lock_fd_ >= 0) return true;
  lock_error_ = 0;
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    const int fd = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      lock_error_ = errno;
      return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) lock_error_ = errno;
      ::close(fd);
      return false;
    }
    // An owner that ended removed the file it locked: a lock on that file, opened just
    // before, guards nothing. The file now at the path is the one to lock.
    struct stat held = {};
    struct stat named = {};
    if (::fstat(fd, &held) == 0 && ::stat(lock_path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      lock_fd_ = fd;
      return true;
    }
    ::close(fd);
  }
  return false;
}

void SingleInstance::remove_files_if_owned() {
  if (lock_fd_ < 0) return;
  ::unlink(socket_path_.c_str());
  ::unlink(lock_path_.c_str());
}

void SingleInstance::listen() {
  if (server_) return;
  // Holding the lock makes any socket left at the path a stale one.
  QLocalServer::removeServer(QString::fromStdString(socket_path_.string()));
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept_connections);
  server_->listen(QString::fromStdString(socket_path_.string()));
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
  while (server_ && server_->hasPendingConnections()) {
    QLocalSocket* socket = server_->nextPendingConnection();
    struct Connection {
      QByteArray bytes;
      bool finished = false;
    };
    auto connection = std::make_shared<Connection>();
    const qint64 cap = static_cast<qint64>(limits_.max_message_bytes);
    // Qt's own buffer of the socket holds no more than one byte past the cap either.
    socket->setReadBufferSize(cap + 1);
    // Too long or too slow: dropped unread, and the socket closed.
    auto refuse = [socket, connection] {
      if (connection->finished) return;
      connection->finished = true;
      connection->bytes.clear();
      socket->abort();
      socket->deleteLater();
    };
    auto take = [socket, connection, cap, refuse] {
      if (connection->finished) return;
      connection->bytes.append(socket->read(cap + 1 - connection->bytes.size()));
      if (connection->bytes.size() > cap) refuse();
    };
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, socket, refuse);
    limit->start(limits_.connection_time);
    connect(socket, &QLocalSocket::readyRead, socket, take);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket, connection, take] {
      take();
      if (connection->finished) return;
      connection->finished = true;
      SecondInstanceMessage message;
      if (decode_message(connection->bytes.toStdString(), message) && on_message) on_message(std::move(message));
      socket->deleteLater();
    });
  }
}

bool SingleInstance::hand_over(const SecondInstanceMessage& message) const {
  const std::string bytes = encode_message(message);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path_.string();
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (int attempt = 0; attempt < kHandOverTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kHandOverPause);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      continue;
    }
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (ok) return true;
  }
  return false;
}

}  // namespace zv::qt
