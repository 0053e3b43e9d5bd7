#include "support/AsNobody.h"
#include "support/RootsRunWorld.h"
#include "support/ScriptedPrompter.h"
#include "support/TreeEntries.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

using namespace Platform;

TEST(Prompter, MessagesGoThroughTheInstalledPrompterWithTheirCaptions)
{
    TestSupport::ScriptedPrompter p;
    p.answers = {MsgResult::No};
    EXPECT_EQ(messageDlg("Sure?", MsgIcon::Warning, MsgButtons::YesNo), MsgResult::No);
    showMessage("Done");
    ASSERT_EQ(p.messages.size(), 2u);
    EXPECT_EQ(p.messages[0].caption, "Warning");
    EXPECT_EQ(p.messages[1].text, "Done");
    EXPECT_EQ(p.messages[1].caption, applicationTitle());
}

TEST(Prompter, AnExceptionFromAHandlerBecomesOneMessageAndGoesNoFurther)
{
    TestSupport::ScriptedPrompter p;
    EXPECT_FALSE(guarded([] { throw std::runtime_error("Cannot create data directory."); }));
    EXPECT_TRUE(guarded([] {}));
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].text, "Cannot create data directory.");
}

// A short message still leaves the title bar room for its whole caption
// beside the window's icon and the border icons.
TEST(Prompter, AMessageBoxIsWideEnoughForItsCaption)
{
    setPrompter(nullptr); // the interactive boxes
    int width = 0;
    QTimer::singleShot(0, [&width] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        width = box->width();
        box->done(QMessageBox::Ok);
    });
    showMessage("Process canceled");
    QFont title = QApplication::font();
    title.setBold(true);
    EXPECT_GE(width, QFontMetrics(title).horizontalAdvance(applicationTitle()) + 100);
}

// A file dialog remembers its folders in the toolkit's per-user settings. A
// run as root with the technician's home (as su or sudo -E leave it) keeps
// them in root's own config folder and shows the toolkit's own dialog, so his
// home stays as it was, with his ~/.config there beforehand or not; with a
// home of its own, root keeps them there.
TEST(FileDialogs, ARunAsRootLeavesNothingInAnotherAccountsHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run as root with another account's home";
    struct Row {
        const char *what;
        uid_t homeOwner;
        bool configBefore; // ~/.config was there
    };
    const Row rows[] = {
        {"the technician's home", TestSupport::NobodyId, false},
        {"the technician's home with his ~/.config", TestSupport::NobodyId, true},
        {"root's own home", 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const TestSupport::RootsRunWorld world(row.homeOwner);
        ASSERT_TRUE(world.ready());
        const QString &home = world.home();
        if (row.configBefore) {
            ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.config")));
            ASSERT_TRUE(TestSupport::giveToNobody(home + QStringLiteral("/.config"), 0700));
        }
        const auto before = TestSupport::entriesUnder(home);

        Platform::setPrompter(nullptr); // the interactive dialogs
        std::vector<bool> toolkitsOwn;
        const auto closeTheDialog = [&toolkitsOwn] {
            QTimer::singleShot(0, [&toolkitsOwn] {
                auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                ASSERT_NE(dialog, nullptr);
                toolkitsOwn.push_back(dialog->testOption(QFileDialog::DontUseNativeDialog));
                dialog->reject();
            });
        };
        closeTheDialog();
        (void)Platform::prompter().chooseSaveFile(
            nullptr, {QStringLiteral("Save Report As"), world.path(), QStringLiteral("report.pdf"),
                      QStringLiteral("PDF files (*.pdf)"), QStringLiteral("pdf")});
        closeTheDialog();
        (void)Platform::prompter().chooseDirectory(nullptr, QStringLiteral("Data folder"), world.path());

        const bool techniciansHome = row.homeOwner != 0;
        EXPECT_EQ(toolkitsOwn, std::vector<bool>(2, techniciansHome));
        const QString remembered = (techniciansHome ? world.rootsHome() : home) + QStringLiteral("/.config");
        EXPECT_TRUE(QFileInfo::exists(remembered + QStringLiteral("/QtProject.conf")))
            << "where the dialogs remember their folders";
        if (techniciansHome) {
            EXPECT_TRUE(TestSupport::entriesUnder(home) == before) << "his home as it was";
        }
    }
}
