#pragma once

// The object a page's channel talks to: one per web view page. It only
// carries messages; the App decides what they may do. Main thread.

#include <functional>

#include <QObject>
#include <QString>

namespace mirelkin::host::qt {

class BridgeObject : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    // token, call id, command, JSON argument text, bytes payload
    std::function<void(const QString&, int, const QString&, const QString&, bool)> invoke;
    std::function<void()> request_token;
  };

  BridgeObject(Handlers handlers, QObject* parent);

  // Called by the page's channel.
  Q_INVOKABLE void invoke(const QString& token, int id, const QString& command, const QString& arguments,
                          bool bytes);
  Q_INVOKABLE void requestToken();

 signals:
  // The answer to one call: ok with the JSON text of the value, or the error
  // text. The page keeps only answers for its own tokens.
  void answered(const QString& token, int id, bool ok, const QString& payload);
  // A call whose token is of an older navigation generation than the view's:
  // it was not judged. The page may send it again with a current token.
  void stale(const QString& token, int id);

 private:
  Handlers handlers_;
};

}  // namespace mirelkin::host::qt
