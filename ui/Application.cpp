/*
 * Owns the forms and takes them from creation through the message loop to their destruction. One
 * Application may exist at a time; it registers itself in an atomic pointer, and breaking that
 * rule aborts the process. The terminate flag is atomic and the title has a mutex, so other
 * threads may use them, while the form list has no lock and must stay with one thread. Adopt comes
 * before Run, and Finish after it, at the latest from the destructor.
 */
#include "ui/Application.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/Desktop.h"
#include "platform/Sync.h"
#include "ui/Backend.h"
#include "ui/Thread.h"

namespace zentrel::ui {
namespace {
std::atomic<Application*> installedApplication{nullptr};

// Guards the title, which a worker may read while the application ends.
platform::Mutex& TitleMutex() {
  // Never destroyed: a worker may show an error while the process exits.
  static auto* mutex = new platform::Mutex("title");
  return *mutex;
}
}  // namespace

Application& application() {
  Application* app = installedApplication.load(std::memory_order_acquire);
  if (app == nullptr) {
    std::fputs("ui::application() called without an application\n", stderr);
    std::abort();
  }
  return *app;
}

Application::Application(Backend& backend) : backend_(backend) {
  Application* expected = nullptr;
  // Done in the constructor's body, when the members already exist, so a thread that sees the
  // pointer finds a usable title.
  if (!installedApplication.compare_exchange_strong(expected, this)) {
    std::fputs("a second ui::Application was created\n", stderr);
    std::abort();
  }
}

Application::~Application() {
  Finish(std::chrono::milliseconds(0));
  // The lock makes a worker either finish copying the title or find a null pointer; the title
  // itself is destroyed only after this body ends.
  std::lock_guard lock(TitleMutex());
  installedApplication.store(nullptr, std::memory_order_release);
}

std::string Application::Title() const {
  std::lock_guard lock(TitleMutex());
  return title_;
}

void Application::SetTitle(const std::string& title) {
  std::lock_guard lock(TitleMutex());
  title_ = title;
}

void Application::Adopt(std::unique_ptr<Form> form) {
  Form* adopted = form.get();
  forms_.push_back(std::move(form));
  // The first form adopted becomes the main one, and so does the next one adopted after the main
  // form was freed. This is set before OnCreate, so the handler already finds the form registered.
  if (mainForm_ == nullptr) mainForm_ = adopted;
  adopted->CreateWindowNow();
  if (adopted->OnCreate) adopted->OnCreate(adopted);
}

std::vector<Form*> Application::Forms() const {
  std::vector<Form*> forms;
  for (const auto& form : forms_) forms.push_back(form.get());
  return forms;
}

void Application::FreeForm(Form* form) {
  auto it =
      std::find_if(forms_.begin(), forms_.end(), [form](const auto& owned) { return owned.get() == form; });
  // Null or a form not owned here is ignored, so freeing a form twice does nothing as long as its
  // address has not been reused.
  if (it == forms_.end()) return;
  // The handler runs while the window still exists; the form's memory goes last.
  if (form->OnDestroy) form->OnDestroy(form);
  form->DestroyWindowNow();
  if (mainForm_ == form) mainForm_ = nullptr;
  forms_.erase(it);
}

void Application::Run() {
  if (mainForm_ != nullptr) mainForm_->Show();
  backend_.RunLoop([this] { return Terminated(); });
}

void Application::Terminate() {
  // The flag is set before the wake-up; the other way round, the loop could wake, find nothing
  // changed and wait again.
  terminated_.store(true, std::memory_order_release);
  backend_.Wake();
}

bool Application::Terminated() const {
  return terminated_.load(std::memory_order_acquire);
}

void Application::ProcessMessages() {
  backend_.ProcessMessages();
}

void Application::Finish(std::chrono::milliseconds workerGrace) {
  if (finished_) return;
  // Set before the handlers run, so a nested call or the destructor's later one returns at once.
  finished_ = true;
  // The windows go at once; only their destruction waits for the workers.
  for (const auto& form : forms_) form->Hide();
  const bool workersEnded = Thread::WaitForAll(workerGrace);
  // Last adopted goes first, so later forms can still reach earlier ones in their OnDestroy.
  for (auto it = forms_.rbegin(); it != forms_.rend(); ++it) {
    Form* form = it->get();
    if (form->OnDestroy) form->OnDestroy(form);
    form->DestroyWindowNow();
  }
  mainForm_ = nullptr;
  if (workersEnded) {
    forms_.clear();
  } else {
    // A worker may still write to a control record: the records stay.
    for (auto& form : forms_) static_cast<void>(form.release());
    // The pointers were released above, so this empties the list without deleting a form.
    forms_.clear();
  }
}

void Application::ShowException(const std::string& message) {
  platform::desktop().MessageBox(0, message, Title(), kMbIconError);
}

void ShowWorkerException(const std::string& message) {
  std::string title;
  {
    // The title is copied inside the block so that the lock is gone before the message box waits
    // for the user. Without an application the error still appears, with an empty title.
    std::lock_guard lock(TitleMutex());
    if (const Application* app = installedApplication.load(std::memory_order_acquire)) title = app->title_;
  }
  platform::desktop().MessageBox(0, message, title, kMbIconError);
}

std::uint32_t Application::RegisterWindowMessage(const std::string& name) {
  return backend_.RegisterWindowMessage(name);
}

}  // namespace zentrel::ui
