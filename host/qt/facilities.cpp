#include "host/qt/facilities.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/folders.h"

namespace mirelkin::host::qt {

namespace {

// How long a second launch's hand-over waits for the main thread to handle
// it: less than the second copy waits for its answer.
constexpr auto k_hand_over_wait = std::chrono::seconds(8);

// Takes the guard; a second launch has handed over and ends the process
// here with status 0.
Result<std::unique_ptr<platform::SingleInstanceClaim>> claim_or_end(const std::string& identifier,
                                                                    const platform::SecondLaunch& launch) {
  auto claimed = platform::claim_single_instance(identifier, launch);
  if (!claimed) return std::unexpected(claimed.error());
  if (!claimed->claim) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return std::move(claimed->claim);
}

}  // namespace

Result<std::unique_ptr<platform::SingleInstanceClaim>> Facilities::claim_first(
    const AppBuilder& builder, const HostConfig& config, const platform::SecondLaunch& launch) {
  if (builder.facilities.empty() || builder.facilities.front() != AppBuilder::Facility::single_instance)
    return nullptr;
  return claim_or_end(config.identifier, launch);
}

Status Facilities::start(const AppBuilder& builder, const HostConfig& config,
                         const platform::SecondLaunch& launch,
                         std::unique_ptr<platform::SingleInstanceClaim> claim,
                         SecondLaunchHandler on_second_launch) {
  on_second_launch_ = std::move(on_second_launch);
  for (const auto facility : builder.facilities) {
    switch (facility) {
      case AppBuilder::Facility::single_instance: {
        if (!claim) {
          auto claimed = claim_or_end(config.identifier, launch);
          if (!claimed) return std::unexpected(claimed.error());
          claim = std::move(*claimed);
        }
        auto guard = claim->listen(
            [this, gate = hand_over_](platform::SecondLaunch second) { hand_over(gate, std::move(second)); });
        if (!guard) return std::unexpected(guard.error());
        guard_ = std::move(*guard);
        break;
      }
      case AppBuilder::Facility::notifications:
        notifications_ = true;
        notifier_ = platform::make_notifier(config.product_name, config.identifier);
        break;
      case AppBuilder::Facility::opener:
        opener_ = true;
        break;
      case AppBuilder::Facility::autostart: {
        auto program = platform::executable_path();
        if (!program) return std::unexpected(program.error());
        autostart_ = platform::make_autostart(config.package_name, *program, builder.autostart_arguments);
        if (!autostart_) return std::unexpected(std::string("start at login is not available"));
        break;
      }
    }
  }
  return {};
}

void Facilities::stop_listening() {
  {
    std::lock_guard lock(hand_over_->mutex);
    hand_over_->closing = true;
  }
  hand_over_->changed.notify_all();
  // Returns once a hand-over that is running has returned, which the line
  // above makes it do at once.
  if (guard_) guard_->stop_listening();
}

// From the guard's thread (or the main thread itself). Returns once the main
// thread has handled the message, so that the second copy's answer means
// "handled"; the wait is bounded below the second copy's own.
void Facilities::hand_over(const std::shared_ptr<HandOverGate>& gate, platform::SecondLaunch second) {
  auto handle = [this, second = std::move(second)]() mutable {
    if (on_second_launch_) on_second_launch_(std::move(second));
  };
  if (carrier_.on_main()) {
    handle();
    return;
  }
  auto handled = std::make_shared<bool>(false);
  carrier_.post_back([gate, handled, handle = std::move(handle)]() mutable {
    handle();
    {
      std::lock_guard lock(gate->mutex);
      *handled = true;
    }
    gate->changed.notify_all();
  });
  std::unique_lock lock(gate->mutex);
  gate->changed.wait_for(lock, k_hand_over_wait, [&] { return *handled || gate->closing; });
}

void Facilities::notify(const std::string& title, const std::string& body) const {
  // The notifier never waits for the bus, and escapes the body only for a
  // service that reads markup.
  if (notifier_) notifier_->show(title, body);
}

Result<platform::Autostart*> Facilities::autostart() {
  if (!autostart_) return std::unexpected(std::string("start at login is not registered"));
  return autostart_.get();
}

}  // namespace mirelkin::host::qt
