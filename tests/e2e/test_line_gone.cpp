// A port that goes away under the link (a USB adapter pulled, a network
// bridge closed): the simulated meter's pseudo-terminal master is closed in
// the middle of an exchange, as an unplugged adapter's device goes away. The
// link hears the hang-up from the serial component at once, ends whatever it
// waits for, says why once, and sends nothing more; a link made afresh once
// a port is back under the same number works.
#include "LinkSimFixture.h"

#include "link/LinkClock.h"
#include "support/ScriptedPrompter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using z960sim::Bytes;
using z960sim::Fault;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 64;
constexpr int kBlocks = 40;

Bytes logLines(std::size_t n)
{
    std::string text;
    for (int i = 0; text.size() < n; ++i)
        text += "2025-06-" + std::to_string(10 + i % 18) + ",1" + std::to_string(i % 10) + ":00:00,4.321\r\n";
    return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// A meter at the line rate, so that a transfer of a few kilobytes lasts seconds.
z960sim::Options pacedMeter()
{
    z960sim::Options o;
    o.paced = true;
    o.blockSize = kBlock;
    return o;
}

// Pulls the plug once the meter has received `frames` frames from the PC,
// from a thread of its own while the link waits on this one.
class Puller {
public:
    Puller(z960sim::Simulator &sim, std::size_t frames)
        : thread_([this, &sim, frames] {
              if (!sim.waitForFrames(frames, std::chrono::seconds(20)))
                  return;
              pulledAt_ = Clock::now();
              pulled_ = true;
              sim.stop(); // closes the master: the port hangs up
          })
    {
    }
    ~Puller() { thread_.join(); }
    Puller(const Puller &) = delete;
    Puller &operator=(const Puller &) = delete;

    bool pulled() const { return pulled_; }
    double secondsSince() const { return std::chrono::duration<double>(Clock::now() - pulledAt_).count(); }

private:
    std::atomic<bool> pulled_{false};
    Clock::time_point pulledAt_;
    std::thread thread_;
};

class LineGone : public testing::Test {
protected:
    const LinkClock::Scoped realTime{1.0};
    TestSupport::ScriptedPrompter prompter;
    QTemporaryDir dir;

    // Counts the bytes the link hands to the port once it knows the line is gone.
    static void countSendsAfterTheLineWent(Z960Port &port, int &count)
    {
        port.OnTxEvent = [&port, &count](QObject *) { count += port.lineGone() ? 1 : 0; };
    }
};

} // namespace

TEST_F(LineGone, ADownloadEndsAtOnceSaysWhyOnceAndSendsNothingMore)
{
    for (bool windowed : {false, true}) {
        SCOPED_TRACE(windowed ? "windowed" : "plain");
        prompter.messages.clear();
        std::optional<linksim::Session> s(std::in_place, pacedMeter());
        ASSERT_TRUE(s->port->portOpen);
        const std::string device = s->sim.slavePath();
        s->sim.addFile("LOG.CSV", logLines(kBlocks * kBlock));
        const std::string path = dir.filePath(QStringLiteral("LOG.CSV")).toStdString();
        int sentAfter = 0;
        countSendsAfterTheLineWent(*s->port, sentAfter);
        double secondsToEnd = 0;
        bool stored = true;
        {
            Puller puller(s->sim, 6); // the request, the opening and a few acknowledgements
            stored = s->port->getLogFile("\\LOG.CSV", path.c_str(), windowed);
            ASSERT_TRUE(puller.pulled());
            secondsToEnd = puller.secondsSince();
        }
        EXPECT_FALSE(stored);
        EXPECT_LT(secondsToEnd, 2.0) << "from the hang-up to the end of the download";
        EXPECT_TRUE(s->port->lineGone());
        EXPECT_FALSE(s->port->meterStoppedAnswering());
        ASSERT_EQ(prompter.messages.size(), 1u) << prompter.texts().join('|').toStdString();
        EXPECT_TRUE(prompter.messages[0].text.contains(QString::fromStdString(device)))
            << prompter.messages[0].text.toStdString();
        EXPECT_TRUE(prompter.messages[0].text.contains(QStringLiteral("is gone")));

        // Whatever is asked of it from now on ends at once, without a word or a byte.
        const auto before = Clock::now();
        EXPECT_FALSE(s->port->sendNullCommand());
        EXPECT_FALSE(s->port->getStucture(0));
        EXPECT_FALSE(s->port->getLogFile("\\LOG.CSV", path.c_str(), windowed));
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - before).count(), 0.5);
        EXPECT_EQ(prompter.messages.size(), 1u) << "said once";
        EXPECT_EQ(sentAfter, 0) << "bytes sent once the line was gone";

        // The adapter back (a port under the same number): a new link reads the meter.
        s.reset();
        linksim::Session again(pacedMeter());
        ASSERT_TRUE(again.port->portOpen) << again.port->openFailure;
        EXPECT_TRUE(again.port->sendNullCommand());
        EXPECT_TRUE(again.port->getStucture(1));
    }
}

TEST_F(LineGone, AReplyWaitEndsAtOnce)
{
    linksim::Session s(pacedMeter());
    ASSERT_TRUE(s.port->portOpen);
    s.sim.inject({Fault::Silence, 19, z960sim::kAny, 0, 1, 0}); // structure reads unanswered: 3 x 10 s
    int sentAfter = 0;
    countSendsAfterTheLineWent(*s.port, sentAfter);
    double secondsToEnd = 0;
    {
        Puller puller(s.sim, 1);
        EXPECT_FALSE(s.port->getStucture(5));
        ASSERT_TRUE(puller.pulled());
        secondsToEnd = puller.secondsSince();
    }
    EXPECT_LT(secondsToEnd, 2.0);
    EXPECT_TRUE(s.port->lineGone());
    EXPECT_EQ(sentAfter, 0);
    EXPECT_TRUE(prompter.messages.empty()) << "only a download says why";
}
