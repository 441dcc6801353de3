/*
 * Passes what the workflows and hot-plug handling ask of the window on to the form, which must
 * outlive this view.
 */
#include "app/MainWindowView.h"

#include "app/OperatorCall.h"
#include "app/Unit1.h"
#include "ui/Thread.h"
#include "workflows/StepProofThread.h"

namespace zentrel::app {

platform::WindowHandle MainWindowView::Handle() const {
  return form_.Handle();
}

void MainWindowView::ShowStatus(const char* caption) {
  form_.strStatus.SetCaption(caption);
}

void MainWindowView::DisableControls() {
  form_.DisableControls();
}

void MainWindowView::EnableControls() {
  form_.EnableControls();
}

void MainWindowView::SetStartCaptions(const char* start, const char* startLoad) {
  form_.Start.SetCaption(start);
  form_.StartLoad.SetCaption(startLoad);
}

void MainWindowView::CallOperator(const char* status) {
  form_.CallOperator(status);
}

// OperatorCall::Make compares the text with this constant: passed unchanged it gives an
// information balloon, any other text a warning.
void MainWindowView::AskForDiscs() {
  form_.CallOperator(kAskForDiscs);
}

void MainWindowView::ProveChannelInStep() {
  ui::StartThread<workflows::TStepProofThread>();
}

// The START pair is enabled too, since its next press is the stop.
void MainWindowView::EnableStopCommands() {
  form_.Start.SetEnabled(true);
  form_.StartLoad.SetEnabled(true);
  form_.StopItem.SetEnabled(true);
  form_.StopUnLoadItem.SetEnabled(true);
}

}  // namespace zentrel::app
