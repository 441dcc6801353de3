#include "app/Program.h"

#include <chrono>
#include <exception>

#include "app/ProductTexts.h"
#include "app/SingleCopy.h"
#include "app/Unit1.h"
#include "ui/Application.h"

namespace zentrel::app {

namespace {
// How long the end of the program waits for workers still running. Workers
// bound every wait on a device, so a healthy worker ends well within it.
constexpr std::chrono::seconds kWorkerGrace{2};
}  // namespace

int RunProgram(ui::Backend& backend) {
  if (!ClaimOnlyCopy(backend)) return 0;
  ui::Application application(backend);
  try {
    application.SetTitle(ApplicationTitle());
    Form1 = application.CreateForm<TForm1>();
    application.Run();
  } catch (const std::exception& error) {
    application.ShowException(error.what());
  } catch (...) {
    application.ShowException("");
  }
  application.Finish(kWorkerGrace);
  return 0;
}

}  // namespace zentrel::app
