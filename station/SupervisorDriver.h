#pragma once
// The station supervisor driven by a Qt event loop, the same for the
// terminal's front end and the window's: a socket notifier per descriptor it
// watches (the set changes as ports' processes end and start again, so it is
// matched after every call), a single-shot timer for the next restart, and
// no thread. A descriptor that was read is left alone for kGatherInterval,
// so that sixteen ports' events are taken together a few times a second.
#include <QObject>
#include <QTimer>
#include <map>
#include <memory>

#include "station/Supervisor.h"

class QSocketNotifier;

namespace station {

class SupervisorDriver : public QObject {
    Q_OBJECT
public:
    explicit SupervisorDriver(Supervisor& supervisor, QObject* parent = nullptr);
    ~SupervisorDriver() override;

    /// Starts every port's process and watches them from now on.
    void Start();
    /// The operator's stop signal for every port (Supervisor::Signal), and
    /// the watch for one that does not end.
    void Signal(int signal);

signals:
    /// Every port's process has ended and none is to start again.
    void Done();

private:
    void Readable(int fd);
    void Refresh();
    void WatchAgain();

    Supervisor& supervisor_;
    std::map<int, std::unique_ptr<QSocketNotifier>> notifiers_;
    QTimer restart_;  // the next restart that is due
    QTimer gather_;   // the descriptors read are watched again
    bool started_ = false;
    bool done_ = false;
};

}  // namespace station
