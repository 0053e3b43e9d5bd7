/*
 * Resolves the paths of the known folders, each picked by an index that is checked against
 * KnownFolderCount. A path set through setKnownFolderOverride wins over the system's choice until
 * clearKnownFolderOverrides resets it. The user's folders normally come from the environment. When
 * running as root while the home or any XDG folder fails isOwnFolder, they are placed under root's
 * own home instead. ensureKnownFolder creates a missing folder only for the user's own folders.
 */
#include "platform/KnownFolders.h"

#include "platform/Accounts.h"
#include "platform/TrustedFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <array>
#include <optional>
#include <unistd.h>

namespace Platform {

namespace {

std::array<std::optional<QString>, KnownFolderCount> &overrides()
{
    // One slot per known folder index, kept for the whole process; an empty slot means the system
    // folder is used.
    static std::array<std::optional<QString>, KnownFolderCount> table;
    return table;
}

// Each of the user's folders: where the environment names it, and its name
// under a home of root's own.
struct UserFolderRow {
    UserFolder folder;
    QStandardPaths::StandardLocation location;
    const char *inHome;
};
constexpr UserFolderRow kUserFolders[] = {
    {UserFolder::Home, QStandardPaths::HomeLocation, ""},
    {UserFolder::Config, QStandardPaths::GenericConfigLocation, ".config"},
    {UserFolder::Data, QStandardPaths::GenericDataLocation, ".local/share"},
    {UserFolder::Cache, QStandardPaths::GenericCacheLocation, ".cache"},
    {UserFolder::Documents, QStandardPaths::DocumentsLocation, "Documents"},
    {UserFolder::PublicShare, QStandardPaths::PublicShareLocation, "Public"},
};

const UserFolderRow *rowOf(UserFolder folder)
{
    for (const UserFolderRow &row : kUserFolders)
        if (row.folder == folder)
            return &row;
    // Runtime has no row, so callers must handle the null.
    return nullptr;
}

QString fromEnvironment(UserFolder folder)
{
    if (folder == UserFolder::Runtime) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // An unset or relative XDG_RUNTIME_DIR yields an empty path.
        return QDir::isAbsolutePath(runtime) ? QDir::cleanPath(runtime) : QString();
    }
    return QStandardPaths::writableLocation(rowOf(folder)->location);
}

QString rootsOwnHome()
{
    const QString home = homeOfAccount(0);
    // An empty or relative home for account 0 falls back to "/root".
    return QDir::isAbsolutePath(home) ? QDir::cleanPath(home) : QStringLiteral("/root");
}

QString systemFolder(int index)
{
    switch (static_cast<KnownFolder>(index)) {
    case KnownFolder::UserAppData:
        return userFolder(UserFolder::Data);
    case KnownFolder::UserDocuments:
        return userFolder(UserFolder::Documents);
    case KnownFolder::CommonAppData:
        return QStringLiteral("/var/lib");
    case KnownFolder::CommonDocuments:
        return userFolder(UserFolder::PublicShare);
    }
    // An index outside the enum's cases yields an empty path.
    return {};
}

QString withoutTrailingSeparator(QString path)
{
    path = QDir::fromNativeSeparators(path);
    // Trailing slashes are dropped, but a lone "/" is kept: "/var/lib//" becomes "/var/lib".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The current user's own folders, which a new account may lack.
bool isUserKnownFolder(int index)
{
    switch (static_cast<KnownFolder>(index)) {
    case KnownFolder::UserAppData:
    case KnownFolder::UserDocuments:
    case KnownFolder::CommonDocuments: // the user's public share folder here
        return true;
    case KnownFolder::CommonAppData:
        return false;
    }
    return false;
}

} // namespace

bool rootWithAnotherAccountsHome()
{
    if (::geteuid() != 0)
        return false;
    // One folder failing isOwnFolder is enough to redirect all of them; empty paths are skipped.
    if (!isOwnFolder(QDir::homePath()))
        return true;
    for (const UserFolder folder : {UserFolder::Config, UserFolder::Data, UserFolder::Cache, UserFolder::Documents,
                                    UserFolder::PublicShare, UserFolder::Runtime}) {
        const QString path = fromEnvironment(folder);
        if (!path.isEmpty() && !isOwnFolder(path))
            return true;
    }
    return false;
}

QString userFolder(UserFolder folder)
{
    if (!rootWithAnotherAccountsHome())
        return fromEnvironment(folder);
    const UserFolderRow *row = rowOf(folder);
    // Config gives "/root/.config", and Home's empty name gives cleanPath("/root/") = "/root";
    // Runtime has no row and yields an empty path.
    return row ? QDir::cleanPath(rootsOwnHome() + QLatin1Char('/') + QLatin1String(row->inHome)) : QString();
}

QString knownFolderPath(int index)
{
    // An out-of-range index yields an empty path instead of indexing past the table.
    if (index < 0 || index >= KnownFolderCount)
        return {};
    const auto &o = overrides()[index];
    return withoutTrailingSeparator(o ? *o : systemFolder(index));
}

bool ensureKnownFolder(int index)
{
    const QString path = knownFolderPath(index);
    if (path.isEmpty())
        return false;
    if (QFileInfo(path).isDir())
        return true;
    // A missing CommonAppData is never created and reports false.
    return isUserKnownFolder(index) && makeOwnFolder(path);
}

bool mayKeepFilesIn(const QString &path)
{
    // Only root is limited here; any other account passes.
    if (::geteuid() != 0)
        return true;
    // Walked name by name as the kernel resolves it: a ".." after a link
    // leads above the link's target, not back beside the link.
    return isOwnFolder(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path);
}

void setKnownFolderOverride(int index, const QString &path)
{
    // An out-of-range index is ignored, and a later call replaces an earlier override.
    if (index >= 0 && index < KnownFolderCount)
        overrides()[index] = path;
}

void clearKnownFolderOverrides() { overrides().fill(std::nullopt); }

} // namespace Platform
