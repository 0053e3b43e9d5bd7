// Construction, byte I/O, waits, the frame helpers and the three transmitters.
#include "link/Z960Port.h"

#include "link/LinkClock.h"
#include "link/LinkWait.h"

#include <QTimer>

#include <algorithm>
#include <cstring>

using namespace Z960Frames;

// Defaulted here rather than in the header, so every class derived from the transport shares one
// out-of-line destructor.
Z960Transport::~Z960Transport() = default;

// Shared by every link. State 0x80 of frameTransmitterRtu sets both afresh: the index to 0, and
// the CRC through updateCrc16 with start true. A frame sent on one link therefore leaves nothing
// that the next frame depends on.
unsigned char Z960Port::rtuTxIndex = 0;
unsigned short Z960Port::rtuTxCrc = 0;

namespace {

// The Qt parent owner frees the timer. The timer's period passes through LinkClock::timerInterval,
// and each tick calls handler on owner with owner as the sender. The timer is returned stopped;
// all three timers of a new link stay off until something starts them.
QTimer *makeTimer(Z960Port *owner, int intervalMs, void (Z960Port::*handler)(QObject *))
{
    auto *timer = new QTimer(owner);
    timer->stop(); // off before anything else
    timer->setInterval(LinkClock::timerInterval(intervalMs));
    QObject::connect(timer, &QTimer::timeout, owner, [owner, handler] { (owner->*handler)(owner); });
    return timer;
}

} // namespace

Z960Port::Z960Port(QObject *owner, unsigned short address) : QObject(owner)
{
    deviceDateTime = 0.0;
    rxTimeoutTimer = makeTimer(this, kRxTimeoutMs, &Z960Port::rxTimeoutTimerEvent);
    fileTransferTimer = makeTimer(this, kFileTransferTimeoutMs, &Z960Port::fileTransferTimeoutTimerEvent);
    commsTimer = makeTimer(this, kCommsTimeoutMs, &Z960Port::commsTimeoutTimerEvent);
    rxState = RX_IDLE;
    modbusAddress = address;
    abortFlag = false;
}

// ---- busy count and deferred release -------------------------------------

Z960Port::BusyGuard::BusyGuard(Z960Port &port) : port_(port) { ++port_.busyCount_; }

// Only the outermost guard acts, when the count falls to 0. The guard lives in a method of the
// port that is still running, so a plain delete here would free the object under that method.
Z960Port::BusyGuard::~BusyGuard()
{
    if (--port_.busyCount_ == 0 && port_.releasePending_)
        port_.deleteLater(); // after the caller of the wait has returned to the event loop
}

// Example: a click handled inside FlushInBuffer's wait calls release(). busyCount_ is 1, so
// release() only marks the port. When flushWhile's guard ends, the count reaches 0 and the
// deletion is posted.
void Z960Port::release()
{
    if (busyCount_ > 0) {
        // Detached, so that the owner going away cannot free it either.
        setParent(nullptr);
        releasePending_ = true;
        return;
    }
    delete this;
}

// ---- byte I/O and waits ----------------------------------------------------

void Z960Port::attachTransport(Z960Transport *t) { transport_ = t; }

void Z960Port::pumpMessages() { LinkWait::pump(); }

// Without a transport the byte goes nowhere, but OnTxEvent still fires.
void Z960Port::PutChar(unsigned char c)
{
    if (transport_)
        transport_->writeChar(c);
    if (OnTxEvent)
        OnTxEvent(this);
}

// Without a transport this returns 0, which cannot be told from a received zero byte.
unsigned char Z960Port::GetChar() { return transport_ ? transport_->readChar() : 0; }

// Purges while something is pending, but never longer than kFlushLimitMs:
// a line that keeps delivering bytes must not hold the GUI thread forever.
bool Z960Port::flushWhile(int (Z960Transport::*pending)(), void (Z960Transport::*purge)(), unsigned pauseMs)
{
    BusyGuard busy(*this);
    const LinkClock::Tick start = LinkClock::now();
    // The pending count and transport_ are read afresh on each pass, because handlers run during
    // the pumps and may change either.
    while (transport_ && (transport_->*pending)() != 0) {
        // Giving up leaves the remaining bytes in place and reports false. FlushOutBuffer and
        // FlushInBuffer both discard that result.
        if (LinkClock::elapsed(start, kFlushLimitMs) || outOfTime())
            return false;
        (transport_->*purge)();
        pumpMessages();
        // FlushInBuffer passes 2 ms, so bytes still on their way arrive before the count is read
        // again. FlushOutBuffer passes 0. The wait's condition is never true, so it acts as a
        // sleep that still ends early once the link is out of time.
        if (pauseMs) {
            waitFor([] { return false; }, pauseMs);
            pumpMessages();
        }
    }
    return true;
}

void Z960Port::FlushOutBuffer() { flushWhile(&Z960Transport::writeBufUsed, &Z960Transport::purgeWrite, 0); }

void Z960Port::FlushInBuffer() { flushWhile(&Z960Transport::readBufUsed, &Z960Transport::purgeRead, 2); }

void Z960Port::FlushCommsBuffers()
{
    FlushOutBuffer();
    FlushInBuffer();
}

void Z960Port::DelayTicks(unsigned long ms)
{
    // A zero delay returns at once, without running the event loop.
    if (ms == 0)
        return;
    BusyGuard busy(*this);
    // The delay is clamped to 0xFFFFFFFF before the cast, so a larger unsigned long becomes that
    // maximum.
    waitFor([] { return false; }, static_cast<LinkClock::Tick>(std::min<unsigned long>(ms, 0xFFFFFFFFul)));
}

void Z960Port::ProcessCommunications()
{
    BusyGuard busy(*this);
    pumpMessages();
    waitFor([] { return false; }, 1);
    pumpMessages();
}

bool Z960Port::outOfTime() const
{
    // The wind-down part counts only once windDown has created its timer. Example: started at tick
    // 1000 with 500 ms, this turns true once 500 ms have passed, that is from about tick 1500.
    return stopped_ || lineGone_ || (windingDown() && LinkClock::elapsed(windDownStart_, windDownMs_));
}

bool Z960Port::waitFor(const std::function<bool()> &done, LinkClock::Tick ms)
{
    // A link already out of time returns false at once, without running the event loop.
    if (outOfTime())
        return false;
    // The wait's own time-out, cut to what a wind-down leaves; a stop comes
    // from an event handled inside the wait, which then looks again.
    if (windingDown())
        ms = std::min(ms, windDownLeft());
    // held keeps whether done() itself ended the wait. A wait that ends through outOfTime
    // therefore reports false, even though the condition handed to LinkWait returned true.
    bool held = false;
    LinkWait::until(
        [&] {
            held = done();
            return held || outOfTime();
        },
        LinkClock::now(), ms);
    return held;
}

void Z960Port::showFault(const char *file, unsigned short line)
{
    if (OnPortDebugEvent)
        OnPortDebugEvent(this, std::string("file:") + file + " line: " + std::to_string(line));
}

void Z960Port::abortCommand() { abortFlag = true; }

void Z960Port::stop()
{
    // stopped_ is set first, so that waits woken by the abort see the stop and end.
    stopped_ = true;
    abortCommand();
    if (transferPhase_ != TransferPhase::Idle)
        abortFileTransfer();
}

void Z960Port::windDown(unsigned long ms)
{
    // Capped at 0x7FFFFFFF, so the later cast to int for the timer interval cannot turn negative.
    const auto within = static_cast<LinkClock::Tick>(std::min<unsigned long>(ms, 0x7FFFFFFFul));
    // Example: with 300 ms left, windDown(1000) is ignored, and windDown(300) is ignored too.
    // windDown(100) restarts the count with 100 ms.
    if (stopped_ || (windingDown() && windDownLeft() <= within))
        return; // an earlier end stands
    windDownStart_ = LinkClock::now();
    windDownMs_ = within;
    // The timer is created once and reused. windingDown() tests this pointer, so it is true from
    // the first call on.
    if (windDownTimer_ == nullptr) {
        windDownTimer_ = new QTimer(this);
        windDownTimer_->setSingleShot(true);
        // Its tick wakes a wait that sleeps past the time; a transfer ends with the abort.
        connect(windDownTimer_, &QTimer::timeout, this, [this] {
            if (transferPhase_ != TransferPhase::Idle)
                abortFileTransfer();
        });
    }
    // Restarting the single-shot timer drops the previous deadline.
    windDownTimer_->start(LinkClock::timerInterval(static_cast<int>(windDownMs_)));
}

LinkClock::Tick Z960Port::windDownLeft() const
{
    // The min keeps the result from wrapping below zero. Example: with 500 ms given and 700
    // elapsed, this gives 0.
    return windDownMs_ - std::min(windDownMs_, LinkClock::since(windDownStart_));
}

// ---- checksums and codec ---------------------------------------------------

void Z960Port::updateCcittCrc(unsigned short *crc, unsigned char b) { Z960Frames::updateCcittCrc(crc, b); }

unsigned short Z960Port::blockCalcCcittCrc(const unsigned char *data, unsigned short init, unsigned short count)
{
    // A count of 0 reports fault 559 and returns init unchanged; the Quillmere transmitter avoids
    // this by checking its length first.
    if (count == 0) {
        fault(Z960Fault::CrcEmpty);
        return init;
    }
    return ccittCrc(data, init, count);
}

void Z960Port::updateCrc16(bool start, unsigned char b, unsigned short *crc) { Z960Frames::updateCrc16(start, b, crc); }

unsigned short Z960Port::blockCalcCrc16() const
{
    // Seeded from frame.address, whereas blockCalcLrc uses modbusAddress.
    unsigned short crc = 0;
    updateCrc16(true, frame.address, &crc);
    // For an exception reply, only the function with its top bit set and the exception code
    // follow; the data is left out.
    if (frame.exceptionCode != 0) {
        updateCrc16(false, static_cast<unsigned char>(frame.function | 0x80), &crc);
        updateCrc16(false, frame.exceptionCode, &crc);
        return crc;
    }
    updateCrc16(false, frame.function, &crc);
    // The length is cut to its low byte and then to the data array's size.
    const std::size_t count = std::min<std::size_t>(frame.length & 0xFFu, kFrameDataSize);
    for (std::size_t i = 0; i < count; ++i)
        updateCrc16(false, frame.data[i], &crc);
    return crc;
}

unsigned char Z960Port::blockCalcLrc() const
{
    // The LRC's running sum starts at address plus function, modulo 256. Example: address 1 and
    // function 3 give a start of 4.
    const unsigned char head[2] = {static_cast<unsigned char>(modbusAddress & 0xFF), frame.function};
    const unsigned char start = static_cast<unsigned char>(head[0] + head[1]);
    if (frame.exceptionCode != 0)
        return lrc(&frame.exceptionCode, 1, start);
    return lrc(frame.data, std::min<std::size_t>(frame.length, kFrameDataSize), start);
}

void Z960Port::binToHex(unsigned char b, unsigned char *out) { Z960Frames::binToHex(b, out); }
void Z960Port::hexToBin(const unsigned char *in, unsigned char *out) { Z960Frames::hexToBin(in, out); }
void Z960Port::breakUnsignedInt16(unsigned short v, unsigned char *out) { Z960Frames::breakUnsignedInt16(v, out); }
void Z960Port::breakFloat32(float v, unsigned char *out) { Z960Frames::breakFloat32(v, out); }
bool Z960Port::isValidCommand(unsigned char f) { return Z960Frames::isValidCommand(f); }

// ---- frame record ------------------------------------------------------------

// Everything from byteCountFollows to frameReady except the control byte.
void Z960Port::clearFrameRecord()
{
    // The control byte and both hex digits are copied out, the record is reset to sFrame's
    // defaults, and the copies are put back.
    const unsigned char control = frame.control;
    const unsigned char hex0 = frame.hexPair[0];
    const unsigned char hex1 = frame.hexPair[1];
    frame = sFrame{};
    frame.control = control;
    frame.hexPair[0] = hex0;
    frame.hexPair[1] = hex1;
}

void Z960Port::resetRxTxFrame(bool full)
{
    // Only a full reset clears the CRCs and the ASCII and transmit states. A partial reset keeps
    // txState but clears frame.status, so the next transmitter call restarts at 0x80 anyway.
    if (full) {
        rxCrc = 0;
        asciiState = 0;
        txState = 0;
        txCrc = 0;
    }
    clearFrameRecord();
    // A half-received frame is abandoned; the next one starts clean.
    rxState = RX_IDLE;
    rxIsRtu = false;
}

// ---- transmitters --------------------------------------------------------------

void Z960Port::startTransmitter(bool resetStateFromFF)
{
    // On the first call for a frame, TX_STARTED is clear. The state is then forced to 0x80 and the
    // low nibble of status is kept.
    if (!(frame.status & TX_STARTED)) {
        txState = 0x80;
        frame.status = static_cast<unsigned char>((frame.status & 0x0F) | TX_STARTED);
    }
    // The RTU transmitter treats 0xFF as a state to restart from; the other two treat 0 that way.
    if (resetStateFromFF ? txState == 0xFF : txState == 0)
        txState = 0x80;
}

// Sent on the wire: STX, then the address (followed by DLE_STUFF if it equals DLE), control, data,
// CRC low and CRC high, then DLE and ETX. Each DLE among the data or CRC bytes is followed by
// DLE_STUFF. The CRC covers the unstuffed address, the control byte and then the data.
void Z960Port::frameTransmitterQuillmere()
{
    startTransmitter(false);
    const unsigned short length = std::min<unsigned short>(frame.length, kFrameDataSize);
    switch (txState) {
    case 0x80:
        PutChar(STX);
        txState = 0x81;
        break;
    case 0x81: {
        const auto addr = static_cast<unsigned char>(modbusAddress & 0xFF);
        // The CRC restarts with each frame's address.
        txCrc = 0;
        updateCcittCrc(&txCrc, addr);
        PutChar(addr);
        if (addr == DLE)
            PutChar(DLE_STUFF);
        txState = 0x82;
        break;
    }
    case 0x82:
        PutChar(frame.control);
        updateCcittCrc(&txCrc, frame.control);
        txState = 0x83;
        break;
    case 0x83:
        if (frame.index < length) {
            const unsigned char b = frame.data[frame.index++];
            PutChar(b);
            txState = b == DLE ? 0x84 : 0x83;
        } else {
            if (length > 0)
                txCrc = blockCalcCcittCrc(frame.data, txCrc, length);
            const auto lo = static_cast<unsigned char>(txCrc & 0xFF);
            PutChar(lo);
            txState = lo == DLE ? 0x89 : 0x85;
        }
        break;
    case 0x84:
        PutChar(DLE_STUFF);
        txState = 0x83;
        break;
    case 0x85: {
        const auto hi = static_cast<unsigned char>(txCrc >> 8);
        PutChar(hi);
        txState = hi == DLE ? 0x8A : 0x86;
        break;
    }
    case 0x86:
        PutChar(DLE);
        txState = 0x87;
        break;
    case 0x87:
        PutChar(ETX);
        txState = 0x80;
        // This assigns the status rather than OR-ing into it as the other transmitters do, so
        // TX_STARTED and the other bits are cleared.
        frame.status = TX_DONE;
        break;
    case 0x89:
        PutChar(DLE_STUFF);
        txState = 0x85;
        break;
    case 0x8A:
        PutChar(DLE_STUFF);
        txState = 0x86;
        break;
    default:
        fault(Z960Fault::QuillmereTxState);
        txState = 0x80;
        break;
    }
}

void Z960Port::frameTransmitterAscii()
{
    startTransmitter(false);
    // At least one data byte always goes out; the bound keeps a bad length
    // from running past the data.
    const unsigned short last = std::min<unsigned short>(frame.length, kFrameDataSize);
    // binToHex fills hexPair. The high digit goes out now, from hexPair[1], and the low digit goes
    // out on the next call, from hexPair[0].
    auto sendHigh = [this](unsigned char b) {
        binToHex(b, frame.hexPair);
        PutChar(frame.hexPair[1]);
    };
    auto sendLow = [this] { PutChar(frame.hexPair[0]); };
    switch (txState) {
    case 0x80:
        frame.index = 0;
        sendHigh(static_cast<unsigned char>(modbusAddress & 0xFF));
        txState = 0x81;
        break;
    case 0x81:
        sendLow();
        txState = 0x82;
        break;
    case 0x82:
        sendHigh(frame.function);
        txState = 0x83;
        break;
    case 0x83:
        sendLow();
        txState = 0x84;
        break;
    case 0x84:
    case 0x86:
        sendHigh(frame.data[std::min<std::size_t>(frame.index, kFrameDataSize - 1)]);
        ++frame.index;
        txState = static_cast<unsigned char>(txState + 1);
        break;
    case 0x85:
    case 0x87:
        sendLow();
        // Example with length 2: 0x84 sends data[0], and 0x85 sees index 1, which is below 2, so
        // it moves to 0x86. 0x86 sends data[1], and 0x87 sees index 2, so it moves to 0x90. A
        // length of 0 still sends data[0].
        txState = frame.index >= last ? 0x90 : 0x86;
        break;
    case 0x90:
        sendHigh(blockCalcLrc());
        txState = 0x91;
        break;
    case 0x91:
        sendLow();
        txState = 0x92;
        break;
    case 0x92:
        PutChar(CR);
        txState = 0x93;
        break;
    case 0x93:
        PutChar(LF);
        // TX_DONE is set with the LF. One further call sets it again and returns the state to
        // 0x80.
        frame.status |= TX_DONE;
        txState = 0x94;
        break;
    case 0x94:
        frame.status |= TX_DONE;
        txState = 0x80;
        break;
    default:
        fault(Z960Fault::AsciiTxState);
        txState = 0x80;
        break;
    }
}

void Z960Port::frameTransmitterRtu()
{
    startTransmitter(true);
    // This checks frame.index, whereas the data is read through rtuTxIndex.
    if (frame.index >= kFrameDataSize) {
        fault(Z960Fault::RtuTxIndex);
        clearFrameRecord();
        return;
    }
    switch (txState) {
    case 0x80:
        PutChar(frame.address);
        updateCrc16(true, frame.address, &rtuTxCrc);
        rtuTxIndex = 0;
        txState = 0x81;
        break;
    case 0x81:
        PutChar(frame.function);
        updateCrc16(false, frame.function, &rtuTxCrc);
        txState = 0x82;
        break;
    case 0x82: {
        // Like the ASCII transmitter, at least one data byte goes out: with a length of 0, data[0]
        // is sent and the index 1 then ends the data.
        const unsigned char b = frame.data[rtuTxIndex];
        updateCrc16(false, b, &rtuTxCrc);
        PutChar(b);
        ++rtuTxIndex;
        // The one-byte index wraps after 256 bytes: stop there as well.
        if (rtuTxIndex >= frame.length || rtuTxIndex == 0)
            txState = 0x83;
        break;
    }
    case 0x83:
        // The CRC goes out low byte first.
        PutChar(static_cast<unsigned char>(rtuTxCrc & 0xFF));
        txState = 0x84;
        break;
    case 0x84:
        PutChar(static_cast<unsigned char>(rtuTxCrc >> 8));
        txState = 0x85;
        break;
    case 0x85:
        // This last step emits nothing, so a frame of n data bytes takes n + 5 calls.
        frame.status |= TX_DONE;
        txState = 0x80;
        break;
    default:
        // An unknown state restarts silently, with no fault report.
        txState = 0x80;
        break;
    }
}

// ---- meter clock -------------------------------------------------------------

void Z960Port::loadStatusValues()
{
    // The clock is derived against the PC's current time, taken at this call.
    const Z960Data::StatusClock clock = Z960Data::deriveStatusClock(statusImage, DateTime::now());
    deviceDateTime = clock.deviceDateTime;
    clockOffset = clock.clockOffset;
    clockValid = clock.clockValid;
}
