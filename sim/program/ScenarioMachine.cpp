/*
 * Builds a simulated desk from a scenario and lets a person at the panel act on it. The
 * constructor lays out hubs and devices through the builder, puts a drive model and an autoloader
 * model behind them, and ends by bringing both devices to their starting plug state. Later plug
 * changes go to the builder, whose connection callbacks update the plugged flags and the models.
 * View gathers flags and model state into a plain value, and DescribePanel turns that value into
 * text without touching the machine.
 */
#include "sim/program/ScenarioMachine.h"

#include <algorithm>

namespace zentrel::simexe {
namespace {

// Ports of the devices: a mouse on 1, the external hub on 2, the autoloader
// on 3 and its drive on 4 (on the external hub: 1 and 2).
constexpr int kMousePort = 1;
constexpr int kExternalHubPort = 2;
constexpr int kLoaderPort = 3;
constexpr int kDrivePort = 4;
constexpr int kLoaderPortBelowHub = 1;
constexpr int kDrivePortBelowHub = 2;

sim::Registration BuilderRegistration(Registration registration) {
  return registration == Registration::kSerial ? sim::Registration::kBySerial
                                               : sim::Registration::kByLocation;
}

}  // namespace

ScenarioMachine::ScenarioMachine(const Scenario& scenario)
    : model_(scenario.model), builder_(machine_), fault_(scenario.fault) {
  machine_.SetTimeScale(scenario.timeScale);
  builder_.SetArrivalStageMs(scenario.arrivalStageMs);

  const sim::BuiltHub root = builder_.AddRootHub();
  hubs_.push_back(root);
  mouseDevice_ = builder_.AddDevice(root, kMousePort);
  const bool external = scenario.hub == HubPlacement::kExternal;
  if (external) hubs_.push_back(builder_.AddExternalHub(root, kExternalHubPort));
  // Taken only after the last push_back, as growth of the vector would leave the reference
  // dangling. back() is the external hub when there is one, otherwise the root.
  const sim::BuiltHub& hub = hubs_.back();

  sim::DeviceOptions loaderOptions;
  loaderOptions.registration = BuilderRegistration(scenario.registration);
  // The cast relies on the enumerators of sim::AutoloaderModel having the USB product ids as their
  // values.
  loaderDevice_ =
      builder_.AddAutoloader(hub, external ? kLoaderPortBelowHub : kLoaderPort,
                             static_cast<sim::AutoloaderModel>(scenario.ProductId()), loaderOptions);
  sim::DeviceOptions driveOptions;
  driveOptions.registration = loaderOptions.registration;
  driveOptions.driveLetter = scenario.driveLetter;
  // An empty name leaves the default of DeviceOptions in place.
  if (!scenario.driveName.empty()) driveOptions.friendlyName = scenario.driveName;
  driveDevice_ = builder_.AddCdDrive(hub, external ? kDrivePortBelowHub : kDrivePort, driveOptions);

  drive_ = std::make_unique<sim::SimDrive>(machine_, driveDevice_.driveLetter);
  drive_->SetTrayTravelMs(scenario.trayTravelMs);
  drive_->SetTray({scenario.trayOut, scenario.discOnTray});
  drive_->SetWriteAccessDenied(!scenario.volumeWriteAccess);
  // The autoloader model works on this same drive object, so the drive must be made first.
  autoloader_ = std::make_unique<sim::SimAutoloader>(machine_, *drive_, loaderDevice_.identity);
  autoloader_->SetTiming(scenario.LoaderTiming());
  autoloader_->SetInputDiscs(scenario.inputDiscs);
  autoloader_->SetFault(scenario.fault);
  machine_.AddFileProvider(drive_.get());
  machine_.AddFileProvider(autoloader_.get());

  // Registered once both models exist, because the callbacks dereference them. The plugged flags
  // are written nowhere else.
  builder_.OnConnectionChange(loaderDevice_, [this](bool connected) {
    loaderPlugged_ = connected;
    autoloader_->SetConnected(connected);
    // The pointer is loaded once, so the null test and the call see the same device.
    if (sim::ScriptedAutoloader* scripted = scripted_) scripted->SetConnected(connected);
  });
  builder_.OnConnectionChange(driveDevice_, [this](bool connected) {
    drivePlugged_ = connected;
    drive_->SetConnected(connected);
  });

  // Both flags start true, so only a false in the scenario does anything here. The callbacks must
  // already be in place, or the flags and models would miss the removal.
  SetLoaderPlugged(scenario.loaderPlugged);
  SetDrivePlugged(scenario.drivePlugged);
  // A device that starts unplugged was never there for the program: let the
  // removals of building the desk pass before anyone can register for them.
  machine_.WaitForBroadcasts();
}

ScenarioMachine::~ScenarioMachine() = default;

void ScenarioMachine::EjectTray() {
  if (drivePlugged_) drive_->EjectByUser();
}

void ScenarioMachine::AddDiscs(int count) {
  autoloader_->AddInputDiscs(count);
}

void ScenarioMachine::SetLoaderPlugged(bool plugged) {
  // The flag is not set here: it follows from the builder's callback.
  if (loaderPlugged_ == plugged) return;
  if (plugged)
    builder_.Plug(loaderDevice_);
  else
    builder_.Unplug(loaderDevice_);
}

void ScenarioMachine::SetDrivePlugged(bool plugged) {
  if (drivePlugged_ == plugged) return;
  if (plugged)
    builder_.Plug(driveDevice_);
  else
    builder_.Unplug(driveDevice_);
}

void ScenarioMachine::SetFault(sim::SimAutoloader::Fault fault) {
  // Kept as well as passed on, since View reports the fault from this copy.
  fault_ = fault;
  autoloader_->SetFault(fault);
}

// The device learns the current plug state first, as the callback reports only later changes. The
// replaced model stays alive: View still reads its disc counts, and it still hears of plugging.
void ScenarioMachine::PutInLoaderPlace(sim::ScriptedAutoloader& device) {
  device.SetConnected(loaderPlugged_);
  scripted_ = &device;
  machine_.RemoveFileProvider(autoloader_.get());
  machine_.AddFileProvider(&device);
}

PanelView ScenarioMachine::View() const {
  PanelView view;
  view.model = model_;
  view.loaderPlugged = loaderPlugged_;
  view.drivePlugged = drivePlugged_;
  view.driveLetter = drive_->letter();
  view.inputDiscs = autoloader_->inputDiscs();
  view.outputDiscs = autoloader_->outputDiscs();
  view.rejectDiscs = autoloader_->rejectDiscs();
  const sim::SimDrive::TrayView tray = drive_->tray();
  view.trayOut = tray.out;
  view.discOnTray = tray.disc;
  view.armHoldsDisc = autoloader_->armHoldsDisc();
  view.fault = fault_;
  // One list supplies both the count and the first text, so the two agree.
  const std::vector<std::string> breaches = autoloader_->Breaches();
  view.breaches = breaches.size();
  if (!breaches.empty()) view.firstBreach = breaches.front();
  return view;
}

PanelTexts DescribePanel(const PanelView& view) {
  const auto unplugged = [](bool plugged) { return plugged ? std::string() : std::string(" (unplugged)"); };
  const auto& faults = FaultNames();
  // A fault missing from FaultNames() gives end(), shown below as "other".
  const auto fault =
      std::find_if(faults.begin(), faults.end(), [&](const FaultName& f) { return f.fault == view.fault; });

  PanelTexts texts;
  texts.autoloader = std::string("Autoloader: Tarrow ") + view.model + unplugged(view.loaderPlugged);
  texts.input = std::string("Input: ") + std::to_string(view.inputDiscs);
  // With letter E, the tray out, a disc on it, an empty arm and the drive unplugged, this reads
  // "Drive E: tray out, disc (unplugged)".
  texts.tray = std::string("Drive ") + view.driveLetter + ": tray " + (view.trayOut ? "out" : "in") + ", " +
               (view.discOnTray ? "disc" : "empty") + (view.armHoldsDisc ? ", arm holds a disc" : "") +
               unplugged(view.drivePlugged);
  texts.output = std::string("Output: ") + std::to_string(view.outputDiscs);
  texts.reject = std::string("Reject: ") + std::to_string(view.rejectDiscs);
  texts.fault = std::string("Fault: ") + std::string(fault == faults.end() ? "other" : fault->name);
  // With 3 breaches the line reads "Invariants: 3 breaches, first: " and then the first one's
  // text; with 1 it reads "Invariants: 1 breach: " and the text.
  texts.invariants = view.breaches == 0
                         ? std::string("Invariants: kept")
                         : "Invariants: " + std::to_string(view.breaches) +
                               (view.breaches == 1 ? " breach: " : " breaches, first: ") + view.firstBreach;
  return texts;
}

}  // namespace zentrel::simexe
