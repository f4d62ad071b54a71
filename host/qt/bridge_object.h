#pragma once

// The object a page's channel talks to: one per web view page. It only
// carries messages; the App decides what they may do. Main thread.

#include <cstdint>
#include <functional>

#include <QObject>
#include <QString>

namespace mirelkin::host::qt {

class BridgeObject : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    // token, call id, command, JSON argument text, bytes payload
    std::function<void(const QString&, qint64, const QString&, const QString&, bool)> invoke;
    std::function<void()> request_token;
  };

  BridgeObject(Handlers handlers, QObject* parent);

  // Called by the page's channel. A call id is any safe integer of the
  // page's script (up to 2^53 - 1 either side of 0), and comes back as it
  // came.
  Q_INVOKABLE void invoke(const QString& token, qint64 id, const QString& command, const QString& arguments,
                          bool bytes);
  Q_INVOKABLE void requestToken();

  // How many calls the page's channel has handed over since the page was
  // made: each was decoded on the main thread, whatever became of it.
  std::uint64_t calls_received() const { return calls_received_; }

 signals:
  // The answer to one call: ok with the JSON text of the value, or the error
  // text. The page keeps only answers for its own tokens.
  void answered(const QString& token, qint64 id, bool ok, const QString& payload);
  // A call whose token is of an older navigation generation than the view's:
  // it was not judged. The page may send it again with a current token.
  void stale(const QString& token, qint64 id);

 private:
  Handlers handlers_;
  std::uint64_t calls_received_ = 0;
};

}  // namespace mirelkin::host::qt
