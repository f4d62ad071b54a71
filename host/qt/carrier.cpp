#include "host/qt/carrier.h"

#include <QCoreApplication>

namespace mirelkin::host::qt {

Carrier::Carrier() : target_(new QObject(qApp)) {}

Carrier::~Carrier() { close(); }

void Carrier::close() {
  delete target_;
  target_ = nullptr;
}

}  // namespace mirelkin::host::qt
