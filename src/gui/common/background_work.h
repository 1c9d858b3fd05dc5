#pragma once

namespace orsanel {

// A page that may have a worker thread running (a search, a watch run). The main window asks
// before closing, and stops the work so that no running thread is ever destroyed.
class BackgroundWork {
public:
    virtual ~BackgroundWork() = default;
    virtual bool work_running() const = 0;
    // Cancels the running work and waits until its thread has finished; nothing half-done is
    // saved, since each save is one transaction. Returns at once when idle.
    virtual void stop_work() = 0;
};

}  // namespace orsanel
