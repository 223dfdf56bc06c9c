// All Present extension code: pictures' server pixmaps presented onto a
// window, the way games and video players show their frames.
#include <FL/x.H>
#include <X11/extensions/Xpresent.h>
#include <poll.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "rtl/sysutils.h"
#include "vcl/internal.h"

namespace vcl {

namespace {

// The extension's major opcode on the display, which its events carry; 0 without it.
int PresentOpcode()
{
    static const Display* checkedDisplay = nullptr;
    static int opcode = 0;
    if (checkedDisplay != fl_display) {
        int event = 0, error = 0;
        if (!XPresentQueryExtension(fl_display, &opcode, &event, &error)) opcode = 0;
        checkedDisplay = fl_display;
    }
    return opcode;
}

Bool IsCompleteNotify(Display*, XEvent* event, XPointer)
{
    return event->type == GenericEvent && event->xgeneric.extension == PresentOpcode() &&
           event->xgeneric.evtype == PresentCompleteNotify;
}

// Now on the clock of the extension's UST: the monotonic one, in microseconds.
std::uint64_t HandOverNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000 + std::uint64_t(now.tv_nsec) / 1000;
}

// Fills in when the presentation at `index` of the run was shown (or
// skipped), at which refresh, and how.
void NoteShowing(std::vector<TPresentationTime>& times, std::size_t index, const XPresentCompleteNotifyEvent& event)
{
    if (index >= times.size()) return;
    TPresentationTime& time = times[index];
    time.ShownUs = event.ust;
    time.Msc = event.msc;
    time.Outcome = event.mode == PresentCompleteModeSkip   ? TPresentationTime::TOutcome::Skipped
                   : event.mode == PresentCompleteModeFlip ? TPresentationTime::TOutcome::Flipped
                                                           : TPresentationTime::TOutcome::Copied;
}

// How long the display may stay silent about presentations it owes: far
// more than any refresh interval.
constexpr auto kSilenceLimit = std::chrono::seconds(5);

}  // namespace

void Presentations::CheckAvailable()
{
    if (!PresentOpcode()) throw rtl::Exception("Pictures cannot be presented: the X server has no Present extension");
}

Presentations::Presentations(const Fl_Window& window) : window_(window) {}

Presentations& FormWindow::Presenter()
{
    if (!presentations_) presentations_ = std::make_unique<Presentations>(*this);
    return *presentations_;
}

void Presentations::Present(unsigned long pixmap, int x, int y)
{
    if (!running_) StartRun();
    // With vsync, one at a time, each for the refresh after the one that
    // showed the last: queued ahead, one that reached the server after its
    // refresh had passed would wait for the next with its successor and be
    // replaced unseen. Alone in the queue it is shown late, never skipped.
    std::uint64_t target = 0;
    if (vsync_) {
        AwaitEvents([this] { return outstanding_ == 0; });
        target = (presented_++ ? lastMsc_ : *startMsc_) + 1;
    }
    run_.Times.push_back({HandOverNow(), 0, 0, TPresentationTime::TOutcome::Skipped});
    XPresentPixmap(fl_display, fl_xid(&window_), pixmap, nextSerial_++, None, None, x, y, None, None, None,
                   vsync_ ? PresentOptionNone : PresentOptionAsync, target, 0, 0, nullptr, 0);
    ++outstanding_;
}

void Presentations::StartRun()
{
    const Window target = fl_xid(&window_);
    if (selectedFor_ != target) {
        // Selections go with their window: a window made anew asks again.
        XPresentSelectInput(fl_display, target, PresentCompleteNotifyMask);
        selectedFor_ = target;
    }
    running_ = true;
    vsync_ = Application->PresentVsync;
    run_ = {};
    presented_ = 0;
    outstanding_ = 0;
    startMsc_.reset();
    // Answered at once with the refresh count now: where the run starts,
    // and with vsync what its presentations count their refreshes from.
    mscSerial_ = nextSerial_++;
    firstSerial_ = nextSerial_;
    XPresentNotifyMSC(fl_display, target, mscSerial_, 0, 0, 0);
    if (vsync_) AwaitEvents([this] { return startMsc_.has_value(); });
}

void Presentations::Note(const void* completeEvent)
{
    const auto& event = *static_cast<const XPresentCompleteNotifyEvent*>(completeEvent);
    if (event.window != selectedFor_) return;
    if (event.kind == PresentCompleteKindNotifyMSC) {
        if (event.serial_number == mscSerial_) startMsc_ = event.msc;
        return;
    }
    if (outstanding_ > 0) --outstanding_;
    lastMsc_ = event.msc;
    // The run's presentations have serials from its first one on.
    NoteShowing(run_.Times, event.serial_number - firstSerial_, event);
    switch (event.mode) {
    case PresentCompleteModeSkip: ++run_.Skipped; return;
    case PresentCompleteModeFlip: ++run_.Flips; break;
    default: ++run_.Copies; break;  // a copy, suboptimal or not
    }
    ++run_.Completed;
}

void Presentations::AwaitEvents(const std::function<bool()>& done)
{
    XFlush(fl_display);
    auto deadline = std::chrono::steady_clock::now() + kSilenceLimit;
    while (!done()) {
        XEvent event;
        if (XCheckIfEvent(fl_display, &event, IsCompleteNotify, nullptr)) {
            if (XGetEventData(fl_display, &event.xcookie)) {
                Note(event.xcookie.data);
                XFreeEventData(fl_display, &event.xcookie);
            }
            deadline = std::chrono::steady_clock::now() + kSilenceLimit;
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            running_ = false;
            throw rtl::Exception("The display did not report the completion of the window's presentations");
        }
        pollfd connection{ConnectionNumber(fl_display), POLLIN, 0};
        poll(&connection, 1, 100);
    }
}

void Presentations::AwaitCompletion()
{
    if (!running_) {
        lastRun_ = {};  // a run that presented nothing
        return;
    }
    AwaitEvents([this] { return outstanding_ == 0 && startMsc_.has_value(); });
    running_ = false;
    run_.RefreshesElapsed = run_.Completed + run_.Skipped > 0 ? lastMsc_ - *startMsc_ : 0;
    lastRun_ = run_;
}

}  // namespace vcl
