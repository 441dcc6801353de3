// The main window as the workflows and hot-plug handling see it: the status
// line, the control sets and the START pair, through the interface they
// know, so that nothing below app/ depends on TForm1.
#pragma once

#include "workflows/WorkflowWindow.h"

namespace zentrel::app {

class TForm1;

class MainWindowView final : public workflows::WorkflowWindow {
 public:
  explicit MainWindowView(TForm1& form) : form_(form) {}

  platform::WindowHandle Handle() const override;
  void ShowStatus(const char* caption) override;
  void DisableControls() override;
  void EnableControls() override;
  void SetStartCaptions(const char* start, const char* startLoad) override;
  void EnableStopCommands() override;
  void CallOperator(const char* status) override;
  void AskForDiscs() override;
  void ProveChannelInStep() override;

 private:
  TForm1& form_;
};

}  // namespace zentrel::app
