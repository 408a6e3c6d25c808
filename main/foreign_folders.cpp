/*
 * Swaps folder paths Qt would garble for links to open handles, and links back for the folder's
 * bytes; both ways share handles_, which keeps each handle open until destruction.
 */
#include "main/foreign_folders.h"

#include <fcntl.h>
#include <unistd.h>
#include <QByteArray>
#include <QFile>

#include "platform/paths.h"

namespace tarnwell::ui {
namespace {

const QString kLinkFolder = QStringLiteral("/proc/self/fd/");

bool QtKeepsBytes(const std::string& bytes) {
  const QByteArray raw = QByteArray::fromStdString(bytes);
  // U+FFFD encodes to bytes other than the undecodable ones it replaced.
  return QFile::encodeName(QFile::decodeName(raw)) == raw;
}

}  // namespace

ForeignFolders::~ForeignFolders() {
  for (const auto& [folder, handle] : handles_) close(handle);
}

QString ForeignFolders::DialogPathOf(std::string bytes) {
  while (!bytes.empty()) {
    if (QtKeepsBytes(bytes)) return QFile::decodeName(QByteArray::fromStdString(bytes));
    auto held = handles_.find(bytes);
    if (held == handles_.end()) {
      // O_PATH needs no read permission on the folder itself.
      const int handle = open(bytes.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (handle >= 0) held = handles_.emplace(bytes, handle).first;
    }
    if (held != handles_.end()) return kLinkFolder + QString::number(held->second);
    const std::string above = platform::ExtractFileDir(bytes);
    // A path that is its own parent would loop forever.
    if (above == bytes) break;
    bytes = above;
  }
  return QStringLiteral("/");
}

std::string ForeignFolders::FolderOfLink(const QString& path) const {
  if (!path.startsWith(kLinkFolder)) return {};
  bool number = false;
  // "/proc/self/fd/12" gives 12; "/proc/self/fd/12/a" leaves "12/a", no number, so the result is
  // "".
  const int handle = path.mid(kLinkFolder.size()).toInt(&number);
  if (!number) return {};
  for (const auto& [folder, held] : handles_) {
    if (held == handle) return folder;
  }
  return {};
}

}  // namespace tarnwell::ui
