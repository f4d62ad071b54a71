#include "host/qt/carrier.h"

#include <QCoreApplication>
#include <QObject>

namespace mirelkin::host::qt {

Carrier::Carrier() : target_(new QObject(qApp)), main_(std::this_thread::get_id()) {}

Carrier::~Carrier() { close(); }

void Carrier::close() {
  QObject* target = nullptr;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return;
    shared_->closed = true;
    target = std::exchange(target_, nullptr);
  }
  shared_->answered.notify_all();
  // Takes the calls still queued for it along: they never run. Outside the
  // lock, since what they hold may ask the carrier for something as it goes.
  delete target;
}

bool Carrier::closed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->closed;
}

void Carrier::queue(std::function<void()> op) {
  QMetaObject::invokeMethod(target_, std::move(op), Qt::QueuedConnection);
}

}  // namespace mirelkin::host::qt
