// The application object: its title, its forms (the first created is the
// main form), the message loop, and the end of the run.
//
//   ui::Application app(backend);       // one per run (per test)
//   app.SetTitle("...");
//   MyForm* form = app.CreateForm<MyForm>();
//   app.Run();                          // until the main form's close ends it
//   app.Finish(std::chrono::seconds(2));
//
// Call everything on the main thread (the thread that made the application),
// except application() itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/Form.h"

namespace zentrel::ui {

class Backend;

// Message box style of the standard error box (MB_OK | MB_ICONERROR).
inline constexpr std::uint32_t kMbIconError = 0x10u;

class Application {
 public:
  // Installs this application as application(); the backend is not owned.
  explicit Application(Backend& backend);
  // Frees the remaining forms (see Finish) and uninstalls.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  std::string Title() const;
  void SetTitle(const std::string& title);

  // Constructs a form, creates its window and runs its create event. The
  // first form created becomes the main form. The application owns it.
  template <class T, class... Args>
  T* CreateForm(Args&&... args) {
    auto form = std::make_unique<T>(std::forward<Args>(args)...);
    T* created = form.get();
    Adopt(std::move(form));
    return created;
  }
  // Runs the form's destroy event, destroys its window and deletes it.
  void FreeForm(Form* form);
  Form* MainForm() const { return mainForm_; }
  // The forms alive, in creation order.
  std::vector<Form*> Forms() const;

  // Shows the main form and runs the message loop until Terminate.
  void Run();
  // Ends the message loop once the current message has been handled.
  void Terminate();
  bool Terminated() const;
  // Handles every message waiting for the main thread, then returns.
  void ProcessMessages();

  // The end of a run, after Run: hides every form, gives running worker
  // threads up to `workerGrace` to end, then destroys every form (destroy events run, last
  // created first). While a worker still runs its forms are not deleted, so
  // a late caption change lands in a record, never in freed memory.
  void Finish(std::chrono::milliseconds workerGrace);

  // The standard error box: the message, the application title as caption,
  // an error icon and an OK button.
  void ShowException(const std::string& message);

  // RegisterWindowMessageA: the process-wide number of a named message
  // (such as "TaskbarCreated", which the shell broadcasts when it restarts).
  std::uint32_t RegisterWindowMessage(const std::string& name);

  Backend& GetBackend() const { return backend_; }

 private:
  friend void ShowEscapedException(const std::string& message);
  void Adopt(std::unique_ptr<Form> form);

  Backend& backend_;
  std::string title_;  // guarded by the title lock
  std::vector<std::unique_ptr<Form>> forms_;
  Form* mainForm_ = nullptr;
  std::atomic<bool> terminated_{false};
  bool finished_ = false;
};

// The running application. Aborts when there is none.
Application& application();

// The standard error box for an exception nobody handled (one that escaped
// a worker's body or a message handler), on the calling thread: as
// Application::ShowException, with the running application's title (none
// once the application has gone). A box that cannot be shown is let be.
void ShowEscapedException(const std::string& message);

// Hands `message` to `form` as its window procedure does, for every backend:
// an exception that escapes a handler is shown in the standard error box,
// the message counts as handled (result 0), and the loop goes on with the
// next message, as the framework the program was designed for treats an
// event handler's error.
void PerformGuarded(Form& form, Message& message);

}  // namespace zentrel::ui
