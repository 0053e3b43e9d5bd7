/*
 * Wraps one serial device handle and the settings that drive it. Setters keep the settings in
 * fields and, while the port is open, push them to the device as a DCB. Open acquires the handle,
 * applies the DCB, buffer sizes, timeouts and event mask, and then starts the event and write
 * threads; if any step fails it undoes them. Close stops the threads before it closes the handle.
 * Reads and handle swaps share FGlobalSection, and direct writes use FWriteSection. Events from
 * the event thread enter through DispatchEvents, which feeds the attached dispatchers and the On*
 * handlers.
 */
#include "serial/SerComm.h"

#include "platform/PortMap.h"
#include "platform/Prompter.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

using namespace Platform;

// The table is indexed by the enumeration's value, so its order must follow TThreadPriority from
// idle up to time-critical. Any value past tpTimeCritical maps to normal priority.
QThread::Priority SerThreadPriority(TThreadPriority p)
{
    static const QThread::Priority table[] = {QThread::IdlePriority,   QThread::LowestPriority,
                                              QThread::LowPriority,    QThread::NormalPriority,
                                              QThread::HighPriority,   QThread::HighestPriority,
                                              QThread::TimeCriticalPriority};
    return p <= tpTimeCritical ? table[p] : QThread::NormalPriority;
}

// Runs fn and absorbs any exception, returning false. The error is reported directly on the GUI
// thread; from a worker it is posted as a queued call to the application object. If no application
// object exists, the error is dropped.
bool SerGuarded(const std::function<void()> &fn) noexcept
{
    try {
        fn();
        return true;
    } catch (...) {
        // The exception_ptr keeps the exception alive after the catch block ends, so the queued
        // lambda can still report it later.
        std::exception_ptr error = std::current_exception();
        if (GuiCallChannel::onGuiThread()) {
            handleException(error);
        } else if (QCoreApplication *app = QCoreApplication::instance()) {
            // The message box belongs on the GUI thread; the worker goes on.
            QMetaObject::invokeMethod(app, [error] { handleException(error); }, Qt::QueuedConnection);
        }
        return false;
    }
}

// ------------------------------------------------------------ lifecycle ----

TSerCustomComm::TSerCustomComm(QObject *AOwner) : TSerComponent(AOwner)
{
    // Event characters and flow control only rewrite the DCB, which does nothing while closed.
    // Buffer changes go through BuffersChanged, which refuses them on an open port.
    FBuffers.OnChange = [this](TSerPersistent *) { BuffersChanged(); };
    FEventChars.OnChange = [this](TSerPersistent *) { ApplyDCB(); };
    FFlowControl.OnChange = [this](TSerPersistent *) { ApplyDCB(); };
}

TSerCustomComm::~TSerCustomComm()
{
    // Set before Close so that DoClose skips OnClose while the object is being destroyed.
    FDestroying = true;
    Close();
    // Detaches every dispatcher, so none keeps FComm pointing at this object after it is freed.
    RemoveAllClients();
}

// Once the stored properties are in place, a port marked for auto-open opens with those loaded
// settings.
void TSerCustomComm::Loaded()
{
    if (FAutoOpen)
        Open();
}

std::string TSerCustomComm::GetDeviceName() const
{
    // The device name is a format string that SerFormat fills with the port number.
    return SerFormat(FDeviceName, {FPortNum}, {});
}

std::string TSerCustomComm::GetDevicePath() const
{
    const std::string name = GetDeviceName();
    // If the name does not resolve to a path, the unresolved name itself is returned.
    return resolveDeviceName(name).value_or(name);
}

// ------------------------------------------------------------ settings -----

void TSerCustomComm::CheckClosed() const
{
    // Guard for settings that may only change while closed; on an open port it throws PortOpen.
    if (Active())
        throw ESerCommError(SerMsg::PortOpen);
}

void TSerCustomComm::RaiseCommError(const char *format) const
{
    // The OS error code is read first, before anything else can overwrite it. Both the number and
    // its system message go into the thrown error.
    const int code = GetLastError();
    throw ESerCommError(SerFormat(format, {code}, {SysErrorMessage(code)}));
}

void TSerCustomComm::SetBaudrate(TSerBaudrate v)
{
    // Out-of-range and unchanged values are ignored, so ApplyDCB runs only on a real change.
    // Choosing any fixed rate clears the user rate, so only brUser carries one.
    if (v >= SerBaudrateCount || v == FBaudrate)
        return;
    FBaudrate = v;
    if (v != brUser)
        FUserBaudrate = 0;
    ApplyDCB();
}

void TSerCustomComm::SetUserBaudrate(int32_t v)
{
    if (v == FUserBaudrate)
        return;
    FUserBaudrate = v;
    // Setting a user rate also switches the mode to brUser. FillDCB writes the value as unsigned.
    FBaudrate = brUser;
    ApplyDCB();
}

void TSerCustomComm::SetParity(TSerParity v)
{
    // Values past the last enumerator are ignored, as are unchanged ones. The same pattern holds
    // for data bits and stop bits below.
    if (v > paSpace || v == FParity)
        return;
    FParity = v;
    ApplyDCB();
}

void TSerCustomComm::SetDatabits(TSerDatabits v)
{
    if (v > db8 || v == FDatabits)
        return;
    FDatabits = v;
    ApplyDCB();
}

void TSerCustomComm::SetStopbits(TSerStopbits v)
{
    if (v > sb2 || v == FStopbits)
        return;
    FStopbits = v;
    ApplyDCB();
}

void TSerCustomComm::SetOptions(TSerCommOptions v)
{
    if (v == FOptions)
        return;
    FOptions = v;
    ApplyDCB();
}

void TSerCustomComm::SetPortNum(TSerPortInt v)
{
    CheckClosed();
    // A negative port number is clamped to 0.
    FPortNum = std::max<TSerPortInt>(v, 0);
}

void TSerCustomComm::SetDeviceName(const std::string &v)
{
    CheckClosed();
    FDeviceName = v;
}

void TSerCustomComm::SetMonitorEvents(TSerCommEvents v)
{
    CheckClosed();
    FMonitorEvents = v;
}

void TSerCustomComm::SetBuffers(const TSerBuffers &v)
{
    CheckClosed();
    FBuffers.Assign(&v);
}

void TSerCustomComm::SetDirectWrite(bool v)
{
    CheckClosed();
    FDirectWrite = v;
}

void TSerCustomComm::SetUpdateDCB(bool v)
{
    CheckClosed();
    FUpdateDCB = v;
}

void TSerCustomComm::SetEventPriority(TThreadPriority v)
{
    // A running thread takes the new priority at once. Otherwise StartPortThreads applies it when
    // it starts the thread.
    if (v > tpTimeCritical || v == FEventPriority)
        return;
    FEventPriority = v;
    if (FEventThread && FEventThread->isRunning())
        FEventThread->setPriority(SerThreadPriority(v));
}

void TSerCustomComm::SetWritePriority(TThreadPriority v)
{
    if (v > tpTimeCritical || v == FWritePriority)
        return;
    FWritePriority = v;
    if (FWriteThread && FWriteThread->isRunning())
        FWriteThread->setPriority(SerThreadPriority(v));
}

void TSerCustomComm::BuffersChanged()
{
    // Runs from FBuffers' OnChange and throws on an open port. On a closed port, both Apply calls
    // below return at once.
    CheckClosed();
    ApplyBufferSizes();
    ApplyDCB();
}

uint32_t TSerCustomComm::CalcEventMask() const
{
    // ORs together the EventMaskBits entry for each monitored event, indexing the table by the
    // event's enum value.
    uint32_t mask = 0;
    for (int i = 0; i < SerCommEventCount; ++i)
        if (FMonitorEvents.contains(TSerCommEvent(i)))
            mask |= SerTables::EventMaskBits[i];
    if (!FDirectWrite)
        mask &= ~EV_TXEMPTY; // the write thread reports a drained queue itself
    return mask;
}

void TSerCustomComm::FillDCB(DCB &dcb) const
{
    // Parity and stop bits are written as their enum values, so those enums must match the DCB
    // codes. Data bits go through the ByteSizes table.
    dcb.BaudRate = FBaudrate == brUser ? uint32_t(FUserBaudrate) : SerTables::BaudRates[FBaudrate];
    dcb.Parity = FParity;
    dcb.StopBits = FStopbits;
    dcb.ByteSize = SerTables::ByteSizes[FDatabits];
    dcb.XonChar = FEventChars.XonChar();
    dcb.XoffChar = FEventChars.XoffChar();
    dcb.ErrorChar = FEventChars.ErrorChar();
    dcb.EvtChar = FEventChars.EventChar();
    dcb.EofChar = FEventChars.EofChar();
    dcb.XonLim = uint16_t(FBuffers.XonLimit());
    dcb.XoffLim = uint16_t(FBuffers.XoffLimit());

    // fBinary is always set. ReadDCB does not read it back.
    uint32_t flags = DCB::fBinary;
    if (FFlowControl.OutCtsFlow())
        flags |= DCB::fOutxCtsFlow;
    if (FFlowControl.OutDsrFlow())
        flags |= DCB::fOutxDsrFlow;
    if (FFlowControl.XonXoffOut())
        flags |= DCB::fOutX;
    if (FFlowControl.XonXoffIn())
        flags |= DCB::fInX;
    if (FFlowControl.DsrSensitivity())
        flags |= DCB::fDsrSensitivity;
    if (FFlowControl.TxContinueOnXoff())
        flags |= DCB::fTXContinueOnXoff;
    // Only the first three options map to DCB flags. The loop index must follow OptionFlags'
    // order, and ReadDCB rebuilds options from the same three.
    for (int i = 0; i < 3; ++i)
        if (FOptions.contains(TSerCommOption(i)))
            flags |= SerTables::OptionFlags[i];
    dcb.Flags = flags;
    dcb.setDtrControl(FFlowControl.ControlDtr());
    dcb.setRtsControl(FFlowControl.ControlRts());
}

void TSerCustomComm::ApplyDCB()
{
    // Does nothing while closed or when device updates are off. Open calls it, so settings made
    // while closed take effect on open.
    if (!Active() || !FUpdateDCB)
        return;
    DCB dcb;
    dcb.DCBlength = sizeof(DCB);
    GetCommState(Handle(), &dcb); // fields not set below keep what the device holds
    FillDCB(dcb);
    CheckCommResult(SetCommState(Handle(), &dcb), SerMsg::WriteDcb);
}

void TSerCustomComm::ReadDCB(const DCB &dcb)
{
    // The limits cannot change on an open port; refuse before any other
    // setting reaches the device, so a refusal leaves everything as it was.
    if (Active() && (dcb.XonLim != FBuffers.XonLimit() || dcb.XoffLim != FBuffers.XoffLimit()))
        throw ESerCommError(SerMsg::PortOpen);
    // A rate found in the table becomes that entry's index; for example, the fourth entry gives
    // enum value 3. Any other rate is kept as a user rate.
    const auto *rate = std::find(std::begin(SerTables::BaudRates), std::end(SerTables::BaudRates), dcb.BaudRate);
    if (rate != std::end(SerTables::BaudRates)) {
        FBaudrate = TSerBaudrate(rate - std::begin(SerTables::BaudRates));
        FUserBaudrate = 0;
    } else {
        FBaudrate = brUser;
        FUserBaudrate = int32_t(dcb.BaudRate);
    }
    // Out-of-range device values fall back to no parity, 8 data bits and 1 stop bit. Byte sizes 4
    // to 8 map to enum 0 to 4, so 7 bits becomes 3.
    FParity = dcb.Parity <= paSpace ? TSerParity(dcb.Parity) : paNone;
    FDatabits = dcb.ByteSize >= 4 && dcb.ByteSize <= 8 ? TSerDatabits(dcb.ByteSize - 4) : db8;
    FStopbits = dcb.StopBits <= sb2 ? TSerStopbits(dcb.StopBits) : sb1;

    const uint32_t dtr = dcb.dtrControl();
    // A DTR mode past handshake falls back to disabled.
    FFlowControl.SetControlDtr(dtr <= dtrHandshake ? TSerControlDtr(dtr) : dtrDisabled);
    FFlowControl.SetControlRts(TSerControlRts(dcb.rtsControl()));
    FFlowControl.SetOutCtsFlow(dcb.Flags & DCB::fOutxCtsFlow);
    FFlowControl.SetOutDsrFlow(dcb.Flags & DCB::fOutxDsrFlow);
    FFlowControl.SetXonXoffOut(dcb.Flags & DCB::fOutX);
    FFlowControl.SetXonXoffIn(dcb.Flags & DCB::fInX);
    FFlowControl.SetDsrSensitivity(dcb.Flags & DCB::fDsrSensitivity);
    FFlowControl.SetTxContinueOnXoff(dcb.Flags & DCB::fTXContinueOnXoff);

    FEventChars.SetXonChar(dcb.XonChar);
    FEventChars.SetXoffChar(dcb.XoffChar);
    FEventChars.SetErrorChar(dcb.ErrorChar);
    FEventChars.SetEventChar(dcb.EvtChar);
    FEventChars.SetEofChar(dcb.EofChar);

    // These are reached only after the check above, so on an open port the limits written here
    // equal the ones already held.
    FBuffers.SetXonLimit(dcb.XonLim);
    FBuffers.SetXoffLimit(dcb.XoffLim);

    TSerCommOptions options;
    for (int i = 0; i < 3; ++i)
        if (dcb.Flags & SerTables::OptionFlags[i])
            options.include(TSerCommOption(i));
    // Options go through SetOptions, which writes the DCB to an open port only when they differ
    // from the current ones.
    SetOptions(options);
}

// Loads the device's default configuration into the fields through ReadDCB. On an open port,
// defaults whose limits differ from the current ones are refused.
void TSerCustomComm::ResetPortParameters()
{
    COMMCONFIG config;
    uint32_t size = sizeof(COMMCONFIG);
    config.dwSize = size;
    if (!GetDefaultCommConfig(GetDevicePath(), &config, &size))
        throw ESerCommError(SerMsg::DefaultParams);
    ReadDCB(config.dcb);
}

// ------------------------------------------------------ open and close -----

void TSerCustomComm::Open()
{
    CheckClosed();
    OpenDeviceHandle();
    {
        TSerCriticalSection::Guard lock(FGlobalSection);
        // Reset under the global lock, because ReadCommStatus adds to this field under that same
        // lock.
        FUnreportedErrors = 0; // a port of its own: nothing left of the last one
    }
    try {
        // The mask must be computed before the threads start: StartPortThreads creates the event
        // thread only when FEventMask is nonzero.
        ApplyDCB();
        ApplyBufferSizes();
        ApplyTimeouts();
        ApplyEventMask();
        StartPortThreads();
    } catch (...) {
        // On any failure, threads that already started are stopped and the handle is closed before
        // rethrowing. DoOpen runs only on success.
        StopPortThreads();
        CloseDeviceHandle();
        throw;
    }
    DoOpen();
}

void TSerCustomComm::OpenDeviceHandle()
{
    // Both an unresolvable name and a not-found error from CreateFile throw DeviceNotFound. Other
    // failures carry the code and its system message.
    const std::string name = GetDeviceName();
    const std::optional<std::string> path = resolveDeviceName(name);
    if (!path)
        throw ESerCommError(SerFormat(SerMsg::DeviceNotFound, {}, {name}));
    const HANDLE h = CreateFile(*path);
    if (h == INVALID_HANDLE_VALUE) {
        const int code = GetLastError();
        if (IsDeviceNotFoundError(code))
            throw ESerCommError(SerFormat(SerMsg::DeviceNotFound, {}, {*path}));
        throw ESerCommError(SerFormat(SerMsg::CantOpen, {}, {*path}) +
                            SerFormat(SerMsg::CantOpenDetail, {code}, {SysErrorMessage(code)}));
    }
    // FHandle is set only after the open has succeeded.
    FHandle = h;
}

void TSerCustomComm::ApplyBufferSizes()
{
    if (!Active())
        return;
    CheckCommResult(SetupComm(Handle(), uint32_t(FBuffers.ReadSize()), uint32_t(FBuffers.WriteSize())),
                    SerMsg::InitBuffers);
}

void TSerCustomComm::ApplyTimeouts()
{
    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = MAXDWORD; // every read returns at once with what is waiting
    CheckCommResult(SetCommTimeouts(Handle(), &t), SerMsg::SetTimeouts);
}

void TSerCustomComm::ApplyEventMask()
{
    // Kept in a field because StartPortThreads reads it to decide whether an event thread is
    // needed.
    FEventMask = CalcEventMask();
    CheckCommResult(SetCommMask(Handle(), FEventMask), SerMsg::SetEventMask);
}

void TSerCustomComm::StartPortThreads()
{
    // Rearmed because StopPortThreads cancelled the channel on the previous close.
    FSyncChannel.rearm();
    if (FEventMask != 0) {
        FEventThread = new TSerCommEventThread(this);
        FEventThread->SetSync(FSyncThreads);
        FEventThread->start(SerThreadPriority(FEventPriority));
    }
    // In direct-write mode there is no write thread; WriteBuf calls WriteFile itself.
    if (!FDirectWrite) {
        FWriteThread = new TSerCommWriteThread(this);
        FWriteThread->SetSync(FSyncThreads);
        FWriteThread->start(SerThreadPriority(FWritePriority));
    }
}

namespace {
// Ends a stopped thread and frees it. A thread cannot wait for itself (a
// handler run on it closed the port): it then frees itself once it ended.
void joinAndFree(QThread *thread)
{
    if (QThread::currentThread() == thread) {
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        return;
    }
    thread->wait();
    delete thread;
}
} // namespace

void TSerCustomComm::StopPortThreads()
{
    // Ask both threads to stop, then release any of them blocked in a call
    // onto the GUI thread, and only then wait: no wait can deadlock on a
    // dispatch, and no lock is held meanwhile.
    if (FEventThread)
        FEventThread->Stop();
    if (FWriteThread) {
        FWriteThread->Stop();
        FWriteThread->CancelNotices();
    }
    FSyncChannel.cancel();
    if (FEventThread) {
        // The pointers are cleared after joining, so later calls see no thread.
        joinAndFree(FEventThread);
        FEventThread = nullptr;
    }
    if (FWriteThread) {
        joinAndFree(FWriteThread);
        FWriteThread = nullptr;
    }
}

void TSerCustomComm::CloseDeviceHandle()
{
    TSerCriticalSection::Guard lock(FGlobalSection);
    // The swap happens under the global lock, so reads holding that lock never see the handle
    // close mid-call. A second call finds the handle invalid and closes nothing.
    const HANDLE h = FHandle.exchange(INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

void TSerCustomComm::Close()
{
    if (!Active())
        return;
    // The threads stop first because they use the handle. Then the handle closes, OnClose runs,
    // and the optional pause follows.
    StopPortThreads();
    CloseDeviceHandle();
    DoClose();
    if (FClosePauseMs)
        sleepMs(FClosePauseMs);
}

void TSerCustomComm::DoOpen()
{
    if (OnOpen)
        guarded([this] { OnOpen(this); });
}

void TSerCustomComm::DoClose()
{
    if (OnClose && !FDestroying)
        OnClose(this);
}

// ------------------------------------------------------------- reading -----

int TSerCustomComm::ReadBuf(void *Buf, int Count)
{
    // Returns 0 for a null buffer, a non-positive count or a closed port. With the timeouts set in
    // Open, a read returns what is waiting, possibly nothing.
    if (!Buf || Count <= 0)
        return 0;
    TSerCriticalSection::Guard lock(FGlobalSection);
    if (!Active())
        return 0;
    uint32_t read = 0;
    if (!ReadFile(Handle(), Buf, uint32_t(Count), &read))
        RaiseCommError(SerMsg::ReadError);
    return int(read);
}

bool TSerCustomComm::ReadChar(uint8_t &Ch)
{
    uint8_t c = 0;
    // Returns false and leaves Ch untouched when no byte was read.
    if (ReadBuf(&c, 1) != 1)
        return false;
    Ch = c;
    return true;
}

bool TSerCustomComm::ReadChar(char &Ch)
{
    uint8_t c = 0;
    if (!ReadChar(c))
        return false;
    Ch = char(c);
    return true;
}

std::string TSerCustomComm::ReadText()
{
    // Asks for exactly the number of bytes the driver reports waiting, then shrinks the string to
    // what ReadBuf returned.
    const int waiting = ReadBufUsed();
    if (waiting <= 0)
        return std::string();
    std::string s(size_t(waiting), '\0');
    s.resize(size_t(ReadBuf(s.data(), waiting))); // the bytes actually read
    return s;
}

bool TSerCustomComm::WaitChar(int TimeOut)
{
    // The poller is joined before returning, so it never outlives the call
    // (nor the component) and cannot be left polling.
    TWaitThread poller(this);
    poller.start();
    // Waits up to TimeOut ms, with negative values treated as 0. On timeout, SetDone asks the
    // poller to stop and the second wait joins it.
    if (poller.wait(QDeadlineTimer(std::max(TimeOut, 0))))
        return true;
    poller.SetDone(true);
    poller.wait();
    return false;
}

bool TSerCustomComm::ReadCharWait(uint8_t &Ch, int TimeOut)
{
    // WaitChar's result is ignored: a byte that arrives just after the timeout is still read. The
    // call returns false only when nothing is waiting.
    WaitChar(TimeOut);
    return ReadChar(Ch);
}

// ------------------------------------------------------------- writing -----

int TSerCustomComm::WriteBuf(const void *Buf, int Count)
{
    if (!Active() || !Buf || Count <= 0)
        return 0;
    // In queued mode the full Count is reported once queued. A refusal from the write thread
    // throws OutputFull, and a missing thread gives 0.
    if (!FDirectWrite) {
        if (!FWriteThread)
            return 0;
        if (!FWriteThread->WriteData(Buf, Count))
            throw ESerCommError(SerMsg::OutputFull);
        return Count;
    }
    // In direct mode the call blocks under the write lock for up to WriteTimeout.
    TSerCriticalSection::Guard lock(FWriteSection);
    uint32_t written = 0;
    if (!WriteFile(Handle(), Buf, uint32_t(Count), &written, uint32_t(FBuffers.WriteTimeout()), {})) {
        if (GetLastError() == ETIMEDOUT)
            return int(written); // what the driver took before the time-out
        RaiseCommError(SerMsg::WriteError);
    }
    return int(written);
}

bool TSerCustomComm::WriteChar(uint8_t Ch)
{
    // True only when the single byte was accepted.
    return WriteBuf(&Ch, 1) == 1;
}

bool TSerCustomComm::WriteText(const std::string &s)
{
    // True only when every byte was accepted. An empty string gives 0 == 0, which is true.
    return WriteBuf(s.data(), int(s.size())) == int(s.size());
}

// ------------------------------------------------------- buffer queries ----

TSerCustomComm::LineStatus TSerCustomComm::ReadCommStatus()
{
    TSerCriticalSection::Guard lock(FGlobalSection);
    LineStatus status;
    if (Active())
        CheckCommResult(ClearCommError(Handle(), &status.Errors, &status.Stat), SerMsg::Statistics);
    // Only the CE_IOE bit is kept here, so a later CheckLineErrors still reports it even if this
    // caller ignores Errors.
    FUnreportedErrors |= status.Errors & Platform::CE_IOE;
    return status;
}

int TSerCustomComm::ReadBufUsed()
{
    return int(ReadCommStatus().Stat.cbInQue);
}

int TSerCustomComm::ReadBufFree()
{
    if (!Active())
        return 0;
    // The configured read size minus the queued bytes; for example, a size of 4096 with 100
    // waiting gives 3996.
    return FBuffers.ReadSize() - int(ReadCommStatus().Stat.cbInQue);
}

int TSerCustomComm::WriteBufUsed()
{
    // Direct mode counts the driver's output queue. Queued mode counts the write thread's buffer
    // under the write lock.
    if (FDirectWrite)
        return int(ReadCommStatus().Stat.cbOutQue);
    TSerCriticalSection::Guard lock(FWriteSection);
    return FWriteThread ? FWriteThread->Buffer().Size() : 0;
}

bool TSerCustomComm::DrainWriteQueue(int TimeoutMs)
{
    {
        // Notices are cancelled first. The loop then polls every millisecond until the queue is
        // empty, or returns false once TimeoutMs has passed.
        TSerCriticalSection::Guard lock(FWriteSection);
        if (FWriteThread)
            FWriteThread->CancelNotices();
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (WriteBufUsed() > 0) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int TSerCustomComm::WriteBufFree()
{
    if (FDirectWrite)
        return Active() ? FBuffers.WriteSize() - int(ReadCommStatus().Stat.cbOutQue) : 0;
    TSerCriticalSection::Guard lock(FWriteSection);
    return FWriteThread ? FWriteThread->Buffer().Capacity() - FWriteThread->Buffer().Size() : 0;
}

int TSerCustomComm::UARTReadBufUsed()
{
    // Unlike ReadBufUsed and WriteBufUsed callers, the UART variants always ask the driver,
    // whatever the write mode.
    return int(ReadCommStatus().Stat.cbInQue);
}

int TSerCustomComm::UARTWriteBufUsed()
{
    return int(ReadCommStatus().Stat.cbOutQue);
}

// ------------------------------------------------------------- purging -----

void TSerCustomComm::PurgeRead()
{
    PurgeBuffers(PURGE_RXABORT | PURGE_RXCLEAR);
}

void TSerCustomComm::PurgeWrite()
{
    PurgeBuffers(PURGE_TXABORT | PURGE_TXCLEAR);
}

void TSerCustomComm::PurgeReadWrite()
{
    PurgeBuffers(PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
}

void TSerCustomComm::PurgeBuffers(uint32_t Flags)
{
    TSerCriticalSection::Guard lock(FGlobalSection);
    if (!Active())
        return;
    // Any purge other than exactly RX abort plus RX clear also empties the write thread's queue.
    if (Flags != (PURGE_RXABORT | PURGE_RXCLEAR) && FWriteThread)
        FWriteThread->PurgeWrite(); // takes the write lock inside the global one
    CheckCommResult(PurgeComm(Handle(), Flags), SerMsg::ClearBuffers);
}

// --------------------------------------------------------- line control ----

void TSerCustomComm::CallCommFunction(uint32_t Code)
{
    if (!Active())
        return;
    CheckCommResult(EscapeCommFunction(Handle(), Code), SerMsg::CommFunction);
}

void TSerCustomComm::SetDTR(bool Value)
{
    // Manual DTR is refused while DTR is under handshake control; the same applies to RTS under
    // handshake or toggle.
    if (FFlowControl.ControlDtr() == dtrHandshake)
        throw ESerCommError(SerMsg::DtrHandshake);
    CallCommFunction(Value ? SETDTR : CLRDTR);
}

void TSerCustomComm::SetRTS(bool Value)
{
    if (FFlowControl.ControlRts() == rtsHandshake || FFlowControl.ControlRts() == rtsToggle)
        throw ESerCommError(SerMsg::RtsHandshake);
    CallCommFunction(Value ? SETRTS : CLRRTS);
}

void TSerCustomComm::SetBreak(bool Value)
{
    CallCommFunction(Value ? SETBREAK : CLRBREAK);
}

void TSerCustomComm::SetXon(bool Value)
{
    // True sends SETXON, false sends SETXOFF.
    CallCommFunction(Value ? SETXON : SETXOFF);
}

void TSerCustomComm::ResetDev()
{
    CallCommFunction(RESETDEV);
}

// --------------------------------------------------------------- status ----

bool TSerCustomComm::GetModemFlag(int Index)
{
    static const uint32_t bits[] = {MS_CTS_ON, MS_DSR_ON, MS_RING_ON, MS_RLSD_ON};
    // Index 1 to 4 selects CTS, DSR, RING or RLSD. Any other index, or a closed port, gives false.
    if (!Active() || Index < 1 || Index > 4)
        return false;
    uint32_t status = 0;
    CheckCommResult(GetCommModemStatus(Handle(), &status), SerMsg::ModemState);
    return (status & bits[Index - 1]) != 0;
}

bool TSerCustomComm::GetStatusFlag(int Index)
{
    if (Index < 1 || Index > 5)
        return false;
    // Index 1 to 5 tests bit Index-1 of Stat.Flags; for example, 3 tests the bit with value 4.
    return (ReadCommStatus().Stat.Flags & (1u << (Index - 1))) != 0;
}

COMMPROP TSerCustomComm::Properties()
{
    // Cleared first, so after a refused call FProperties holds zeros rather than stale data.
    FProperties = COMMPROP();
    if (!Active())
        throw ESerCommError(SerMsg::PortClosed);
    CheckCommResult(GetCommProperties(Handle(), &FProperties), SerMsg::PortProperties);
    return FProperties;
}

bool TSerCustomComm::CheckLineErrors()
{
    uint32_t errors = 0;
    {
        TSerCriticalSection::Guard lock(FGlobalSection);
        // Merges the current errors with those saved by earlier status reads, and clears the saved
        // ones under the lock.
        errors = ReadCommStatus().Errors | std::exchange(FUnreportedErrors, 0);
    }
    // OnError runs outside the lock and guarded, and only when some error bit is set.
    if (OnError && errors != 0)
        SerGuarded([&] { OnError(this, int(errors)); });
    return errors != 0;
}

// ------------------------------------------------------------- dispatch ----

void TSerCustomComm::DispatchEvents(uint32_t Events)
{
    // The whole dispatch is guarded. The display updates first, then RXCHAR is handled on its own
    // and removed, and the remaining bits go to HandleCommEvents.
    SerGuarded([&] {
        NotifyDisplay();
        if (Events & EV_RXCHAR) {
            HandleRxChar();
            Events &= ~EV_RXCHAR;
        }
        if (Events != 0)
            HandleCommEvents(Events);
    });
}

void TSerCustomComm::NotifyDisplay()
{
    if (TSerDisplay *display = FDisplay.data())
        display->UpdateDisplay(this);
}

void TSerCustomComm::HandleRxChar()
{
    const int count = ReadBufUsed();
    if (count <= 0)
        return;
    // With clients attached, the bytes are read and passed on, and OnRxChar is not called. Without
    // clients, nothing is read and OnRxChar gets the count to read itself.
    if (!FClients.empty()) {
        std::vector<uint8_t> data(static_cast<size_t>(count));
        const int read = ReadBuf(data.data(), count);
        if (read > 0)
            DispatchRxBufToClients(data.data(), read); // only the bytes actually read
        return;
    }
    if (OnRxChar)
        OnRxChar(this, count);
}

void TSerCustomComm::HandleCommEvents(uint32_t Events)
{
    // EV_ERR and EV_RXCHAR have no entry in the table below; EV_ERR is handled here through
    // CheckLineErrors.
    if (Events & EV_ERR)
        CheckLineErrors();
    if (!FClients.empty())
        DispatchEventToClients(Events);

    // The notification events, in the order they fire.
    static const struct {
        uint32_t bit;
        TNotifyEvent TSerCustomComm::*handler;
    } notices[] = {
        {EV_RXFLAG, &TSerCustomComm::OnRxFlag},   {EV_CTS, &TSerCustomComm::OnCts},
        {EV_DSR, &TSerCustomComm::OnDsr},         {EV_RING, &TSerCustomComm::OnRing},
        {EV_RLSD, &TSerCustomComm::OnRlsd},       {EV_TXEMPTY, &TSerCustomComm::OnTxEmpty},
        {EV_BREAK, &TSerCustomComm::OnBreak},     {EV_PERR, &TSerCustomComm::OnPErr},
        {EV_RX80FULL, &TSerCustomComm::OnRx80Full}, {EV_EVENT1, &TSerCustomComm::OnEvent1},
        {EV_EVENT2, &TSerCustomComm::OnEvent2},
    };
    for (const auto &n : notices) {
        // Reads each handler through its member pointer, so the table is shared by all instances
        // while each one's own handlers are called.
        const TNotifyEvent &handler = this->*(n.handler);
        if ((Events & n.bit) && handler)
            handler(this);
    }
}

void TSerCustomComm::DispatchEventToClients(uint32_t Events)
{
    if (!FControlsEnabled)
        return;
    // The loop runs over a copy, so a handler that detaches a dispatcher does not disturb the
    // iteration.
    const std::vector<TSerDispatcher *> clients = FClients; // a handler may detach one
    for (TSerDispatcher *d : clients)
        d->DispatchEvent(Events);
}

void TSerCustomComm::DispatchRxBufToClients(PSerData Data, int Count)
{
    if (FControlsEnabled) {
        const std::vector<TSerDispatcher *> clients = FClients;
        for (TSerDispatcher *d : clients)
            d->DispatchRxBuf(Data, Count);
    }
    // OnRxBuf is called even when client dispatch is disabled.
    if (OnRxBuf)
        OnRxBuf(this, Data, Count);
}

void TSerCustomComm::InsertClient(TSerDispatcher *Value)
{
    // A null client is ignored. Duplicates are allowed, since RemoveClient removes every entry for
    // a client.
    if (!Value)
        return;
    Value->FComm = this;
    FClients.push_back(Value);
}

void TSerCustomComm::RemoveClient(TSerDispatcher *Value)
{
    // Every entry goes: a dispatcher inserted twice must not stay behind
    // once it is detached (it would be called after being freed).
    auto it = std::remove(FClients.begin(), FClients.end(), Value);
    if (it == FClients.end())
        return;
    Value->FComm = nullptr;
    FClients.erase(it, FClients.end());
}

void TSerCustomComm::RemoveAllClients()
{
    // Each RemoveClient removes at least the last entry, so the loop always ends.
    while (!FClients.empty())
        RemoveClient(FClients.back());
}
