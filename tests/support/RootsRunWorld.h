// A run as root with a home of `homeOwner`'s (the technician's, as su or
// sudo -E leave it, or root's own), for tests run as root: a temporary world
// with that home and root's own home, the user database naming root's, and
// HOME pointing at the first, with no freedesktop folder or runtime folder
// named. In force while it lives.
//
//   const TestSupport::RootsRunWorld world(TestSupport::NobodyId);
//   ASSERT_TRUE(world.ready());
//   ... what the run leaves in world.home() and world.rootsHome() ...
#pragma once

#include "support/AccountFiles.h"
#include "support/FreshHome.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace TestSupport {

class RootsRunWorld {
public:
    explicit RootsRunWorld(uid_t homeOwner)
        : home_(dir_.filePath(QStringLiteral("home"))), rootsHome_(dir_.filePath(QStringLiteral("root")))
    {
        ready_ = dir_.isValid() && QDir().mkpath(home_) && QDir().mkpath(rootsHome_) &&
                 ::chmod(QFile::encodeName(dir_.path()).constData(), 0755) == 0 &&
                 ::chown(QFile::encodeName(home_).constData(), homeOwner, homeOwner) == 0;
        accounts_.emplace(rootsHome_);
        fresh_.emplace(home_);
        qunsetenv("XDG_CACHE_HOME");
        qunsetenv("XDG_RUNTIME_DIR");
    }

    bool ready() const { return ready_; }
    QString path() const { return dir_.path(); }
    const QString &home() const { return home_; }
    const QString &rootsHome() const { return rootsHome_; }

private:
    QTemporaryDir dir_;
    QString home_;
    QString rootsHome_;
    bool ready_ = false;
    std::optional<AccountFiles> accounts_;
    std::optional<FreshHome> fresh_;
};

} // namespace TestSupport
