#include "host/qt/bridge_transport.h"

#include <cstddef>
#include <memory>
#include <optional>

#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineScript>

#include "context/access/access_authority.h"
#include "host/qt/carrier.h"
#include "host/qt/convert.h"
#include "host/qt/facilities.h"
#include "host/qt/host_window.h"
#include "host/qt/web_views.h"

namespace mirelkin::host::qt {

namespace {

constexpr const char* k_bridge_object_name = "mirelkinHost";
// The world of the bridge's relay and channel, apart from the page's.
constexpr quint32 k_bridge_world = QWebEngineScript::ApplicationWorld;

// The engine's channel library with the relay after it.
QString load_relay_script() {
  QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString text;
  if (library.open(QIODevice::ReadOnly)) text = QString::fromUtf8(library.readAll());
  text += QLatin1Char('\n');
  text += qstr(bridge_relay_script());
  return text;
}

}  // namespace

void BridgeTransport::install(ViewRecord& record) {
  if (relay_script_.isEmpty()) {
    relay_script_ = load_relay_script();
    page_script_ = qstr(bridge_page_script());
  }
  const std::string label = record.label;
  auto* page = record.page.data();
  auto* channel = new QWebChannel(page);
  auto* bridge = new BridgeObject(
      BridgeObject::Handlers{
          .invoke = [this, label](const QString& token, qint64 id, const QString& command,
                                  const QString& arguments,
                                  bool bytes) { invoke(label, token, id, command, arguments, bytes); },
          .request_token = [this, label] { deliver_token(label); },
      },
      page);
  channel->registerObject(QString::fromLatin1(k_bridge_object_name), bridge);
  // The channel lives in a world of its own: no script of the page, of any
  // frame, can reach it. Only the relay, which bounds every message, talks
  // to it; the page talks to the relay.
  page->setWebChannel(channel, k_bridge_world);
  record.bridge = bridge;

  // The relay (with the channel library, and a world of its own to set up)
  // goes in once the document has loaded, so that none of it delays the
  // page; the page's calls wait for it in the page script.
  add_top_frame_script(*page, QStringLiteral("bridge-relay"), relay_script_, k_bridge_world,
                       QWebEngineScript::Deferred);
  add_top_frame_script(*page, QStringLiteral("bridge"), page_script_, QWebEngineScript::MainWorld);

  // Every committed navigation starts a new generation: a token issued
  // before it no longer counts, so one that reaches the next document by a
  // narrow race gives that document nothing (its calls come back stale and
  // it asks again). A document that moved within itself has its relay and
  // gets a token for its new address at once; a new document's relay asks
  // for one when it starts.
  QObject::connect(page, &QWebEnginePage::urlChanged, page, [this, label](const QUrl&) {
    auto* record = find_view_(label);
    if (!record) return;
    ++record->generation;
    if (record->loaded) deliver_token(label);
  });
}

void BridgeTransport::deliver_token(std::string_view label) {
  auto* record = find_view_(label);
  if (!record) return;
  // runJavaScript reaches the document the engine has committed in the top
  // frame now, so a replaced document never learns its successor's token.
  std::string address = str(record->page->url().toString(QUrl::FullyEncoded));
  // A document none of whose calls could pass the check refuses them
  // itself: nothing of them is carried here and decoded on this thread.
  const bool may_grant = !config_.check.may_grant || config_.check.may_grant(address, label, record->window);
  const std::string token = record->tokens.issue(std::move(address), record->generation);
  record->page->runJavaScript(qstr(token_delivery_script(token, may_grant)), k_bridge_world);
}

void BridgeTransport::invoke(const std::string& label, const QString& token, qint64 id,
                             const QString& command_text, const QString& arguments, bool bytes) {
  auto* record = find_view_(label);
  if (!record) return;
  QPointer<BridgeObject> bridge = record->bridge;
  auto answer = [bridge, token, id](bool ok, const QString& payload) {
    if (bridge) emit bridge->answered(token, id, ok, payload);
  };
  const std::string command = str(command_text);
  const auto verdict = message_verdict(record->tokens, str(token), record->generation);
  if (verdict.kind == MessageVerdict::Kind::stale) {
    // Its token is of a navigation before the view's latest: not judged;
    // the page may send it again with a current one.
    if (bridge) emit bridge->stale(token, id);
    return;
  }
  const std::string window = record->window;
  const auto allowed =
      verdict.kind == MessageVerdict::Kind::judge && config_.check.judge
          ? config_.check.judge(command, verdict.address, label, window)
          : std::expected<void, std::string>(std::unexpected(context::access::not_allowed_message(command)));
  if (!allowed) {
    answer(false, qstr(allowed.error()));
    return;
  }

  nlohmann::json args = nlohmann::json::object();
  if (!bytes) {
    // Bounded before anything of it is converted, copied or parsed.
    if (static_cast<std::size_t>(arguments.size()) > k_max_call_length) {
      answer(false, qstr(k_call_too_large));
      return;
    }
    auto text = prepare_arguments(str(arguments));
    if (!text) {
      answer(false, qstr(text.error()));
      return;
    }
    args = nlohmann::json::parse(*text, nullptr, false);
    if (args.is_discarded()) {
      answer(false, QStringLiteral("invalid JSON arguments"));
      return;
    }
  }

  if (command.starts_with("plugin:")) {
    auto result = answer_plugin_command(command, args, plugin_environment(window));
    if (result) {
      answer(true, json_text(*result));
    } else {
      answer(false, qstr(result.error()));
    }
    return;
  }

  auto sink = [&carrier = carrier_, answer](bool ok, nlohmann::json value_or_message) {
    const QString payload = ok                             ? json_text(value_or_message)
                            : value_or_message.is_string() ? qstr(value_or_message.get<std::string>())
                                                           : json_text(value_or_message);
    // Answers may come from a task's worker thread; the page hears them on
    // the main thread.
    carrier.post_back([answer, ok, payload] { answer(ok, payload); });
  };
  Invocation invocation{
      .command = command,
      .arguments = bytes ? nlohmann::json::object() : std::move(args),
      .raw_bytes = bytes,
      .caller_label = label,
      .caller_window = window,
      .responder = std::make_shared<Responder>(std::move(sink)),
  };
  const bool handled = invoke_ ? invoke_(app_, invocation) : false;
  if (!handled && invocation.responder)
    invocation.responder->reject(context::access::command_not_found_message(command));
}

PluginEnvironment BridgeTransport::plugin_environment(const std::string& window_label) {
  return PluginEnvironment{
      .product_name = config_.product_name,
      .version = config_.version,
      .identifier = config_.identifier,
      .host_version = qVersion(),
      .notifications_registered = facilities_.notifications_registered(),
      .caller_window = [this, window_label]() -> std::optional<PluginEnvironment::WindowInfo> {
        auto* window = windows_.find(window_label);
        if (!window) return std::nullopt;
        return PluginEnvironment::WindowInfo{
            .title = str(window->windowTitle()),
            .inner_size = physical_inner_size(*window),
            .scale_factor = window->devicePixelRatioF(),
            .visible = window->isVisible(),
        };
      },
      .show_notification = [this](std::string title, std::string body) { facilities_.notify(title, body); },
  };
}

}  // namespace mirelkin::host::qt
