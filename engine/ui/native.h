#pragma once
// In-app stand-ins for the system's modal alert, toast and activity indicator. All three draw
// on the stage's top layer (Stage::stageLayer()), above every scene.
//
//   AlertId id = showAlert("ERROR", "No connection.", {"OK"}, [](const AlertEvent& e) {...});
//   showAlert(title, message, {"Cancel", "Retry"}, fn)   e.index is 1 or 2, as pressed
//   cancelAlert(id)                 closes it; its callback runs with action "cancelled", index 0
//   Several alerts may stand at once; the newest is on top and takes the touches.
//   Tests: alertCount(), topAlertTitle(), pressAlertButton(index) presses on the top alert.
//
//   showToast("Saved")              a short notice at the bottom that fades out by itself
//   setActivityIndicator(true)      a turning indicator over everything that blocks touches;
//                                   false hides it
// A callback runs once: the alert is gone before it runs, and a second press finds nothing.
// No buttons given: one "OK" button.

#include <functional>
#include <string>
#include <vector>

namespace eng {

using AlertId = uint64_t;

struct AlertEvent {
    std::string action;  // "clicked" or "cancelled"
    int index = 0;       // the pressed button, from 1
    AlertId id = 0;
};

AlertId showAlert(const std::string& title, const std::string& message, std::vector<std::string> buttons,
                  std::function<void(const AlertEvent&)> onComplete = {});
bool cancelAlert(AlertId id);
size_t alertCount();
std::string topAlertTitle();
bool pressAlertButton(int index);

void showToast(const std::string& text, double durationMs = 2000);
bool toastShowing();

void setActivityIndicator(bool on);
bool activityIndicatorShowing();

}  // namespace eng
