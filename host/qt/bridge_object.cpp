/*
 * Passes the page channel's two calls straight to the handlers the transport supplied, counting
 * each invoke first, so calls without a handler are still counted.
 */
#include "host/qt/bridge_object.h"

namespace mirelkin::host::qt {

BridgeObject::BridgeObject(Handlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)) {}

void BridgeObject::invoke(const QString& token, qint64 id, const QString& command, const QString& arguments,
                          bool bytes) {
  ++calls_received_;
  if (handlers_.invoke) handlers_.invoke(token, id, command, arguments, bytes);
}

void BridgeObject::requestToken() {
  if (handlers_.request_token) handlers_.request_token();
}

}  // namespace mirelkin::host::qt
