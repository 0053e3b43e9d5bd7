// The base folders, and the shell opener with its test seams.
#include "platform/KnownFolders.h"
#include "platform/ShellOpen.h"
#include "support/AsNobody.h"
#include "support/FakeOpener.h"
#include "support/RootsRunWorld.h"
#include "support/ScriptedPrompter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <unistd.h>

namespace {

// Indexes 0 to 3 map to standard writable locations or a fixed "/var/lib", and any other index
// yields an empty string.
TEST(KnownFolders, MapsTheFourChoices)
{
    // Overrides are cleared first, so one left by another test cannot replace a standard location
    // here.
    Platform::clearKnownFolderOverrides();
    using QS = QStandardPaths;
    EXPECT_EQ(Platform::knownFolderPath(0), QS::writableLocation(QS::GenericDataLocation));
    EXPECT_EQ(Platform::knownFolderPath(1), QS::writableLocation(QS::DocumentsLocation));
    EXPECT_EQ(Platform::knownFolderPath(2), "/var/lib");
    EXPECT_EQ(Platform::knownFolderPath(3), QS::writableLocation(QS::PublicShareLocation));
    // Negative and too-large indexes are both checked, so the valid range is exactly 0 to 3.
    for (int other : {-1, 4, 5, 100})
        EXPECT_EQ(Platform::knownFolderPath(other), "") << other;
}

TEST(KnownFolders, OverridesLoseTrailingSeparators)
{
    // Both trailing slashes go, so "/tmp/docs//" reads back as "/tmp/docs".
    Platform::setKnownFolderOverride(1, "/tmp/docs//");
    // An empty override is kept as empty and does not fall back to the standard location.
    Platform::setKnownFolderOverride(3, "");
    // Reading through the enum finds the override set through index 1, so both name the same slot.
    EXPECT_EQ(Platform::knownFolderPath(Platform::KnownFolder::UserDocuments), "/tmp/docs");
    EXPECT_EQ(Platform::knownFolderPath(3), "");
    // An index without an override keeps its default while others are overridden.
    EXPECT_EQ(Platform::knownFolderPath(2), "/var/lib");
    // Clearing drops the empty override on 3, and the standard location returns.
    Platform::clearKnownFolderOverrides();
    EXPECT_EQ(Platform::knownFolderPath(3),
              QStandardPaths::writableLocation(QStandardPaths::PublicShareLocation));
}

TEST(ShellOpen, PathsBecomeFileUrlsAndLinksStayLinks)
{
    std::vector<QUrl> opened;
    // The handler records each URL instead of launching anything and reports success, so the test
    // sees exactly what would be opened.
    Platform::setShellOpenHandler([&](const QUrl &u) { opened.push_back(u); return true; });
    // A path that would be harmful as part of a command line stays one path.
    EXPECT_TRUE(Platform::shellOpen("/tmp/x y/a; rm -rf ~ &"));
    EXPECT_TRUE(Platform::shellOpen("https://www.stelvanor.example/"));
    // An empty target fails without reaching the handler, which is why only two URLs are recorded.
    EXPECT_FALSE(Platform::shellOpen(""));
    // The handler captures the local vector by reference, so it must be removed before the vector
    // goes out of scope.
    Platform::setShellOpenHandler({});
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].isLocalFile());
    // The path survives as one local file, spaces and shell characters included.
    EXPECT_EQ(opened[0].toLocalFile(), "/tmp/x y/a; rm -rf ~ &");
    EXPECT_EQ(opened[1].scheme(), "https");
}

TEST(ShellOpen, ATargetTheDesktopRefusesIsNamedInOneMessage)
{
    // The prompter collects the messages shellOpenOrTell would show, so their text and caption can
    // be checked.
    TestSupport::ScriptedPrompter prompter;
    // The handler returns this flag, so the same target can first succeed and then be refused.
    bool accept = true;
    int asked = 0;
    Platform::setShellOpenHandler([&](const QUrl &) { ++asked; return accept; });

    // A successful open says nothing.
    EXPECT_TRUE(Platform::shellOpenOrTell("/tmp/a b/Monitor.csv"));
    EXPECT_TRUE(prompter.messages.empty());

    accept = false;
    EXPECT_FALSE(Platform::shellOpenOrTell("/tmp/a b/Monitor.csv"));
    EXPECT_FALSE(Platform::shellOpenOrTell("https://www.stelvanor.example/"));
    EXPECT_FALSE(Platform::shellOpenOrTell("/tmp"));
    // Of the five calls, only the empty target skips the handler, giving four asks.
    EXPECT_FALSE(Platform::shellOpenOrTell("")); // nothing asked, nothing said
    EXPECT_EQ(asked, 4);
    // The second sentence depends on the kind of target: a file path, a link with a scheme, or a
    // folder such as "/tmp".
    EXPECT_EQ(prompter.texts(),
              (QStringList{"Could not open \"/tmp/a b/Monitor.csv\".\n"
                           "No program is set to open files of this kind; set one in the desktop's settings.",
                           "Could not open \"https://www.stelvanor.example/\".\n"
                           "No program is set to open links of this kind; set one in the desktop's settings.",
                           "Could not open \"/tmp\".\n"
                           "No program is set to open folders; set one in the desktop's settings."}));
    EXPECT_EQ(prompter.messages[0].caption, Platform::applicationTitle());

    // Several targets: one message, a paragraph for each; none: no message.
    prompter.messages.clear();
    // An empty list produces no message at all.
    Platform::tellUnopened({});
    // Two targets give a single message whose paragraphs are joined by a blank line.
    Platform::tellUnopened({"/r/a.pdf", "/r/a.csv"});
    EXPECT_EQ(prompter.texts(),
              QStringList{"Could not open \"/r/a.pdf\".\n"
                          "No program is set to open files of this kind; set one in the desktop's settings.\n\n"
                          "Could not open \"/r/a.csv\".\n"
                          "No program is set to open files of this kind; set one in the desktop's settings."});
    Platform::setShellOpenHandler({});
}

// The message names the target once and says in one sentence what the
// technician can do; the opener's last line only where it adds to that,
// without the script paths and line numbers of its shell.
TEST(ShellOpen, AnOpenerThatStartsAndFailsSaysWhyWithoutHoldingTheWindow)
{
    // The target holds a space, so a wrong split into several arguments would show up in the
    // argument check below.
    const char *plain = "/tmp/a b/Monitor.csv";
    const QString noProgram =
        QStringLiteral("No program is set to open files of this kind; set one in the desktop's settings.");
    const struct {
        const char *what;
        const char *target;
        const char *body;
        bool windowCloses;
        // An empty reason means no message is expected at all.
        QString reason; // empty: no message
    } cases[] = {
        {"no program for the kind of file", plain, TestSupport::kNoMethodOpener, false, noProgram},
        {"no program for folders", "/tmp", TestSupport::kNoMethodOpener, false,
         QStringLiteral("No program is set to open folders; set one in the desktop's settings.")},
        {"a file gone meanwhile", plain, "echo \"xdg-open: file '$1' does not exist\" >&2; exit 2", false,
         QStringLiteral("The desktop's opener reported: file 'Monitor.csv' does not exist")},
        {"the program set for the file is missing", plain,
         "echo '/usr/bin/xdg-open: 882: www-browser: not found' >&2\n"
         "echo '/usr/bin/xdg-open: line 901: viewer: command not found' >&2; exit 4",
         false, QStringLiteral("The desktop's opener reported: viewer: command not found")},
        {"a failure naming the file's URL", plain,
         "echo \"gio: file://$1: Failed to find default application for content type 'text/csv'\" >&2; exit 4", false,
         QStringLiteral("The desktop's opener reported: gio: Monitor.csv: Failed to find default application for "
                        "content type 'text/csv'")},
        {"a failure without a word", plain, "exit 4", false,
         QStringLiteral("The desktop's opener (opener) ended with exit code 4.")},
        {"an opener that crashed", plain, "kill -KILL $$", false,
         QStringLiteral("The desktop's opener (opener) ended unexpectedly.")},
        {"a path with a line break", "/tmp/a\nb.csv", "echo \"xdg-open: file '$1' does not exist\" >&2; exit 2",
         false, QStringLiteral("The desktop's opener reported: file 'a\nb.csv' does not exist")},
        {"opened", plain, "exit 0", false, {}},
        {"failed once the window had closed", plain, TestSupport::kNoMethodOpener, true, {}},
    };
    // Each case gets its own prompter, opener and window, so messages and running openers do not
    // carry over between rows.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString target = QString::fromUtf8(c.target);
        TestSupport::ScriptedPrompter prompter;
        const TestSupport::FakeOpener opener(c.body);
        auto window = std::make_unique<QWidget>();
        // The call returns true as soon as the opener starts. Its failure is reported later, after
        // it ends.
        EXPECT_TRUE(Platform::shellOpenOrTell(target, window.get()));
        // The opener is still waiting to be let go: nothing waited for it.
        EXPECT_EQ(Platform::runningOpeners(), 1);
        EXPECT_TRUE(prompter.messages.empty());
        // Destroying the window before the opener ends checks that a late failure is dropped
        // rather than shown.
        if (c.windowCloses)
            window.reset();
        // Letting the opener end is what triggers the message check below.
        ASSERT_TRUE(opener.finish());
        // The target reaches the opener as one argument of its UTF-8 bytes, even with a line break
        // in it.
        EXPECT_EQ(opener.argument(), target.toUtf8()) << "one argument, as it stands";
        if (c.reason.isEmpty())
            EXPECT_TRUE(prompter.messages.empty()) << prompter.texts().join('|').toStdString();
        else
            EXPECT_EQ(prompter.texts(),
                      QStringList{QStringLiteral("Could not open \"%1\".\n%2").arg(target, c.reason)});
    }
}

// Failures that come while a message box is open wait for it to close:
// each has a box of its own, never one over another.
TEST(ShellOpen, FailuresAreToldOneBoxAtATime)
{
    TestSupport::ScriptedPrompter prompter;
    const TestSupport::FakeOpener opener(TestSupport::kNoMethodOpener);
    prompter.whileOpen = [&] { opener.finish(); };  // each box's own loop runs the openers' ends
    QWidget window;
    // All three opens start before any ends, so their failures arrive while earlier boxes may be
    // open.
    for (const char *target : {"/tmp/a.pdf", "/tmp/a.rtf", "/tmp/a.csv"})
        EXPECT_TRUE(Platform::shellOpenOrTell(QString::fromLatin1(target), &window));
    // This ends whichever openers the boxes' loops left running.
    ASSERT_TRUE(opener.finish());
    QStringList told;
    for (const auto &m : prompter.messages) {
        told << m.text;
        // A box shown while another was open would carry overMessage.
        EXPECT_FALSE(m.overMessage) << m.text.toStdString();
    }
    // The order of the failures is not fixed, so the texts are sorted before comparing.
    told.sort();
    const QString noProgram =
        QStringLiteral("\nNo program is set to open files of this kind; set one in the desktop's settings.");
    EXPECT_EQ(told, (QStringList{"Could not open \"/tmp/a.csv\"." + noProgram,
                                 "Could not open \"/tmp/a.pdf\"." + noProgram,
                                 "Could not open \"/tmp/a.rtf\"." + noProgram}));
}

TEST(ShellOpen, WithoutAnOpenerTheMessageComesAtOnce)
{
    TestSupport::ScriptedPrompter prompter;
    // With no opener program to start, the failure is known at once.
    Platform::setOpenerProgram(QStringLiteral("/nonexistent/vantoro-opener"));
    EXPECT_FALSE(Platform::shellOpenOrTell(QStringLiteral("/tmp/Monitor.csv")));
    // The default program is restored before the checks, so later tests are unaffected.
    Platform::setOpenerProgram({});
    // Nothing was started, so nothing is left running.
    EXPECT_EQ(Platform::runningOpeners(), 0);
    EXPECT_EQ(prompter.texts(),
              QStringList{"Could not open \"/tmp/Monitor.csv\".\n"
                          "No program is set to open files of this kind; set one in the desktop's settings."});
}

// The opener of a run as root with the technician's home (as su or sudo -E
// leave it) leads the viewer it starts to root's own folders, as the program
// keeps its own, with the display still reachable; a run with a home of its
// own hands the opener its environment as it is.
TEST(ShellOpen, ARunAsRootLeadsTheViewerToItsOwnHome)
{
    // Only an effective uid of 0 can act as root while using another account's home.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as root with another account's home";
    struct Row {
        const char *what;
        uid_t homeOwner;
        const char *xauthority; // as the program's environment has it; nullptr: unset
        // What the opener's environment holds, "<home>" and "<root>" standing
        // for the two homes; empty: unset.
        std::map<QString, QString> expected;
    };
    // A home owned by nobody moves HOME and the XDG folders to root's home. XAUTHORITY then points
    // into the technician's home unless already set. Root's own home leaves them all unset.
    const Row rows[] = {
        {"the technician's home",
         TestSupport::NobodyId,
         nullptr,
         {{"HOME", "<root>"},
          {"XDG_CONFIG_HOME", "<root>/.config"},
          {"XDG_DATA_HOME", "<root>/.local/share"},
          {"XDG_CACHE_HOME", "<root>/.cache"},
          {"XAUTHORITY", "<home>/.Xauthority"}}},
        {"the technician's home, a display cookie named",
         TestSupport::NobodyId,
         "/run/cookie",
         {{"HOME", "<root>"}, {"XDG_CONFIG_HOME", "<root>/.config"}, {"XAUTHORITY", "/run/cookie"}}},
        {"root's own home",
         0,
         nullptr,
         {{"HOME", "<home>"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}, {"XAUTHORITY", ""}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The world makes a home owned by the row's account for this run, and the row is aborted
        // if it could not be set up.
        const TestSupport::RootsRunWorld world(row.homeOwner);
        ASSERT_TRUE(world.ready());
        const QString &home = world.home();
        // XAUTHORITY is saved here because qputenv changes the whole process, which would leak
        // into later rows and tests.
        const bool cookieNamed = qEnvironmentVariableIsSet("XAUTHORITY");
        const QByteArray cookie = qgetenv("XAUTHORITY");
        if (row.xauthority)
            qputenv("XAUTHORITY", row.xauthority);
        else
            qunsetenv("XAUTHORITY");

        // "$0" is the opener script itself, so its environment is written beside it where the test
        // can read it back.
        const TestSupport::FakeOpener opener("env > \"$0.env\"");
        EXPECT_TRUE(Platform::shellOpen(home + QStringLiteral("/report.pdf")));
        ASSERT_TRUE(opener.finish());
        // Restoring right after the opener ends keeps the row's value from reaching the next row.
        if (cookieNamed)
            qputenv("XAUTHORITY", cookie);
        else
            qunsetenv("XAUTHORITY");
        QFile written(opener.program() + QStringLiteral(".env"));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        std::map<QString, QString> environment;
        // Each "NAME=value" line is split at its first '='. Lines with no '=' or an empty name are
        // skipped.
        for (const QByteArray &line : written.readAll().split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                environment[QString::fromUtf8(line.left(equals))] = QString::fromUtf8(line.mid(equals + 1));
        }
        // The map's operator[] yields an empty string for a variable the opener never had, so an
        // expected "" checks that it was unset.
        for (const auto &[name, value] : row.expected) {
            QString wanted = value;
            // For example, "<root>/.config" becomes root's home followed by "/.config".
            wanted.replace(QStringLiteral("<home>"), home).replace(QStringLiteral("<root>"), world.rootsHome());
            EXPECT_EQ(environment[name].toStdString(), wanted.toStdString()) << name.toStdString();
        }
    }
}

} // namespace
