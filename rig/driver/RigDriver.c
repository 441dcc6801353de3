/* zentrel-rig.sys: the virtual desk's bus driver. It puts USB hubs, USB
 * devices, an autoloader's two pipes and a CD volume into the system's own
 * driver stack and relays every request on them to zentrel-rig.exe, the
 * device model, over two named pipes (RigProtocol.h). The model decides what
 * is plugged in and answers every request; this driver only gives the
 * devices their places:
 *
 * - the bus (the function device of the root-enumerated device) reports one
 *   child per device the model lists, with its device and instance id, and
 *   raw start allowed (no function driver is needed);
 * - a started child registers and enables its interfaces (hub, USB device);
 *   a hub opens on its interface path and answers the hub requests;
 * - an autoloader's pipes are two named device objects, linked into an
 *   object directory named like the USB device interface's link, as
 *   PIPE00 and PIPE01 (the topology walk's names) and 0 and 1 (the
 *   interface search's): the path below the link then reaches the pipe
 *   even where the object manager passes no trailing name to a device;
 * - a CD drive's volume takes over \DosDevices\<letter>: and answers the
 *   volume information requests itself;
 * - reads, writes and control requests are pended, relayed and completed by
 *   the model's answer; a cancelled one is completed as cancelled and the
 *   model told.
 *
 * Imports only ntoskrnl, and on i386 hal, which keeps the spin-lock and
 * fast-mutex functions there. The routines the system calls are NTAPI
 * (stdcall on i386; the same code on x86-64). */
#include <ntifs.h>

#include "RigProtocol.h"

NTSYSAPI NTSTATUS NTAPI ZwCreateDirectoryObject(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES);

#define RIG_TAG 0x6769525aU /* "ZRig" */
#define RIG_MAX_CHILDREN 16

/* Device interface classes: USB devices and USB hubs. */
static const GUID kUsbDeviceClass = {
    0xa5dcbf10, 0x6530, 0x11d2, {0x90, 0x1f, 0x00, 0xc0, 0x4f, 0xb9, 0x51, 0xed}};
static const GUID kUsbHubClass = {
    0xf18a0e88, 0xc30c, 0x11d0, {0x88, 0x15, 0x00, 0xa0, 0xc9, 0x06, 0xbe, 0xd8}};

typedef enum { kBus, kChild, kRelay } ObjectKind;

/* A device object that relays: a child (its part kRigPartDevice), a pipe or
 * a volume. */
typedef struct Relay {
  uint32_t device;
  uint32_t part;
  BOOLEAN live; /* the device is plugged in: opens are relayed */
} Relay;

typedef struct Extension {
  ObjectKind kind;
  Relay relay;
  /* kBus */
  PDEVICE_OBJECT lower;
  /* kChild */
  RigChild child;
  BOOLEAN present; /* listed by the model; reported in the bus relations */
  BOOLEAN started;
  UNICODE_STRING usbLink;
  UNICODE_STRING hubLink;
  HANDLE pipeDirectory;
} Extension;

/* The pipes and volume of one device number, kept for the driver's life:
 * files opened on them may outlive a plug-in. */
typedef struct Parts {
  uint32_t device;
  PDEVICE_OBJECT readPipe;
  PDEVICE_OBJECT writePipe;
  PDEVICE_OBJECT volume;
  char letter;
} Parts;

/* A request waiting for the model. */
typedef struct Pending {
  LIST_ENTRY link;
  uint32_t id;
  PIRP irp;
  BOOLEAN cancelled; /* its cancel was relayed: the model's answer ends it */
} Pending;

/* A message waiting to be sent. */
typedef struct Outgoing {
  LIST_ENTRY link;
  RigRequest request; /* followed by its data */
} Outgoing;

static struct {
  PDRIVER_OBJECT driver;
  PDEVICE_OBJECT bus;
  PDEVICE_OBJECT busPdo;
  FAST_MUTEX childrenLock; /* children and parts */
  PDEVICE_OBJECT children[RIG_MAX_CHILDREN];
  Parts parts[RIG_MAX_CHILDREN];
  ULONG generation;
  KSPIN_LOCK lock; /* pending, outgoing, connected, ids */
  LIST_ENTRY pending;
  LIST_ENTRY outgoing;
  KEVENT outgoingReady;
  BOOLEAN connected;
  BOOLEAN stopping;
  uint32_t nextId;
  uint32_t nextFile;
  HANDLE requestPipe;
  FAST_MUTEX pipeLock; /* requestPipe */
  PKTHREAD reader;
  PKTHREAD writer;
  PKTHREAD announcer;
  KEVENT relationsChanged;
} rig;

static Extension* ExtensionOf(PDEVICE_OBJECT device) {
  return (Extension*)device->DeviceExtension;
}

/* --- Names ------------------------------------------------------------- */

/* Appends an ASCII text to a counted wide string of `capacity` characters. */
static void AppendAscii(PUNICODE_STRING target, const char* text) {
  while (*text && target->Length + sizeof(WCHAR) < target->MaximumLength) {
    target->Buffer[target->Length / sizeof(WCHAR)] = (WCHAR)(unsigned char)*text++;
    target->Length += sizeof(WCHAR);
  }
}

static void AppendNumber(PUNICODE_STRING target, ULONG number) {
  char digits[12];
  int n = 11;
  digits[n] = 0;
  do {
    digits[--n] = (char)('0' + number % 10);
    number /= 10;
  } while (number);
  AppendAscii(target, digits + n);
}

/* A name built in a fixed buffer. */
typedef struct Name {
  UNICODE_STRING string;
  WCHAR buffer[200];
} Name;

static void NameInit(Name* name) {
  name->string.Buffer = name->buffer;
  name->string.Length = 0;
  name->string.MaximumLength = sizeof(name->buffer);
}

static void NameAppendUnicode(Name* name, PCUNICODE_STRING text) {
  USHORT room = name->string.MaximumLength - name->string.Length - sizeof(WCHAR);
  USHORT bytes = text->Length < room ? text->Length : room;
  RtlCopyMemory((char*)name->buffer + name->string.Length, text->Buffer, bytes);
  name->string.Length += bytes;
}

/* A pool copy of an ASCII text as a multi-string or plain wide string. */
static PWCHAR WideCopy(const char* first, const char* second, BOOLEAN multi) {
  SIZE_T a = strlen(first), b = second ? strlen(second) : 0;
  SIZE_T count = a + 1 + (second ? b + 1 : 0) + (multi ? 1 : 0);
  PWCHAR out = ExAllocatePoolWithTag(PagedPool, count * sizeof(WCHAR), RIG_TAG);
  SIZE_T i, at = 0;
  if (!out) return NULL;
  for (i = 0; i < a; ++i) out[at++] = (WCHAR)(unsigned char)first[i];
  out[at++] = 0;
  if (second) {
    for (i = 0; i < b; ++i) out[at++] = (WCHAR)(unsigned char)second[i];
    out[at++] = 0;
  }
  if (multi) out[at++] = 0;
  return out;
}

/* --- The relay ------------------------------------------------------------ */

/* Queues a request for the writer thread. False when the model is not
 * connected or memory is short. */
static BOOLEAN Send(const RigRequest* request, const void* data, ULONG dataSize) {
  Outgoing* out;
  KIRQL irql;
  BOOLEAN queued = FALSE;
  if (dataSize > RIG_MAX_MESSAGE - sizeof(RigRequest)) return FALSE;
  out = ExAllocatePoolWithTag(NonPagedPool, sizeof(Outgoing) + dataSize, RIG_TAG);
  if (!out) return FALSE;
  out->request = *request;
  out->request.size = sizeof(RigRequest) + dataSize;
  if (dataSize) RtlCopyMemory(&out->request + 1, data, dataSize);
  KeAcquireSpinLock(&rig.lock, &irql);
  if (rig.connected) {
    InsertTailList(&rig.outgoing, &out->link);
    queued = TRUE;
  }
  KeReleaseSpinLock(&rig.lock, irql);
  if (!queued) {
    ExFreePoolWithTag(out, RIG_TAG);
    return FALSE;
  }
  KeSetEvent(&rig.outgoingReady, IO_NO_INCREMENT, FALSE);
  return TRUE;
}

/* A cancelled request stays pending until the model answers it, as a real
 * device's driver completes a cancelled transfer that had already taken its
 * data with that data: a read the model has served must not lose its bytes.
 * The model answers a cancelled read at once, with what it had read or with
 * STATUS_CANCELLED. */
static VOID NTAPI CancelPending(PDEVICE_OBJECT device, PIRP irp) {
  KIRQL irql;
  PLIST_ENTRY entry;
  ULONG id = 0;
  UNREFERENCED_PARAMETER(device);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KeAcquireSpinLock(&rig.lock, &irql);
  for (entry = rig.pending.Flink; entry != &rig.pending; entry = entry->Flink) {
    Pending* pending = CONTAINING_RECORD(entry, Pending, link);
    if (pending->irp == irp) {
      pending->cancelled = TRUE;
      id = pending->id;
      break;
    }
  }
  KeReleaseSpinLock(&rig.lock, irql);
  if (id != 0) {
    RigRequest cancel = {0};
    cancel.type = kRigCancel;
    cancel.id = id;
    if (Send(&cancel, NULL, 0)) return;
    /* No model to answer: end it here, if its answer has not. */
    KeAcquireSpinLock(&rig.lock, &irql);
    id = 0;
    for (entry = rig.pending.Flink; entry != &rig.pending; entry = entry->Flink) {
      Pending* pending = CONTAINING_RECORD(entry, Pending, link);
      if (pending->irp == irp) {
        RemoveEntryList(entry);
        ExFreePoolWithTag(pending, RIG_TAG);
        id = 1;
        break;
      }
    }
    KeReleaseSpinLock(&rig.lock, irql);
    if (id == 0) return;
  }
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/* Pends `irp` and relays `request` (with its data) to the model. */
static NTSTATUS Relay_(PIRP irp, RigRequest* request, const void* data, ULONG dataSize) {
  Pending* pending = ExAllocatePoolWithTag(NonPagedPool, sizeof(Pending), RIG_TAG);
  KIRQL irql;
  if (!pending) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  pending->irp = irp;
  pending->cancelled = FALSE;
  IoMarkIrpPending(irp);
  KeAcquireSpinLock(&rig.lock, &irql);
  pending->id = request->id = ++rig.nextId;
  InsertTailList(&rig.pending, &pending->link);
  KeReleaseSpinLock(&rig.lock, irql);
  IoSetCancelRoutine(irp, CancelPending);
  if (irp->Cancel && IoSetCancelRoutine(irp, NULL)) {
    /* Cancelled before the routine was set: take it back and end it here. */
    KeAcquireSpinLock(&rig.lock, &irql);
    RemoveEntryList(&pending->link);
    KeReleaseSpinLock(&rig.lock, irql);
    ExFreePoolWithTag(pending, RIG_TAG);
    Complete(irp, STATUS_CANCELLED, 0);
    return STATUS_PENDING;
  }
  if (!Send(request, data, dataSize)) {
    /* No model: the device does not answer. */
    Pending* taken = NULL;
    PLIST_ENTRY entry;
    KeAcquireSpinLock(&rig.lock, &irql);
    for (entry = rig.pending.Flink; entry != &rig.pending; entry = entry->Flink)
      if (entry == &pending->link) {
        RemoveEntryList(entry);
        taken = pending;
        break;
      }
    KeReleaseSpinLock(&rig.lock, irql);
    if (taken && (taken->cancelled || IoSetCancelRoutine(irp, NULL))) {
      ExFreePoolWithTag(taken, RIG_TAG);
      Complete(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    } else if (taken) {
      ExFreePoolWithTag(taken, RIG_TAG);
    }
  }
  return STATUS_PENDING;
}

/* Completes the request `id` with the model's answer. */
static void Finish(const RigReply* reply) {
  KIRQL irql;
  PLIST_ENTRY entry;
  Pending* found = NULL;
  PIRP irp;
  PIO_STACK_LOCATION stack;
  ULONG dataSize = reply->size - sizeof(RigReply);
  ULONG_PTR information = reply->information;
  KeAcquireSpinLock(&rig.lock, &irql);
  for (entry = rig.pending.Flink; entry != &rig.pending; entry = entry->Flink) {
    Pending* pending = CONTAINING_RECORD(entry, Pending, link);
    if (pending->id == reply->id) {
      RemoveEntryList(entry);
      found = pending;
      break;
    }
  }
  KeReleaseSpinLock(&rig.lock, irql);
  if (!found) return; /* ended meanwhile: the answer goes nowhere */
  irp = found->irp;
  /* A request whose cancel routine has run is ended by this answer; one whose
   * routine is only starting finds no entry and ends it itself. */
  if (!found->cancelled && !IoSetCancelRoutine(irp, NULL)) {
    ExFreePoolWithTag(found, RIG_TAG);
    return;
  }
  ExFreePoolWithTag(found, RIG_TAG);
  stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      information = 0;
      break;
    case IRP_MJ_READ:
      if (dataSize > stack->Parameters.Read.Length) dataSize = stack->Parameters.Read.Length;
      RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, reply + 1, dataSize);
      information = dataSize;
      break;
    case IRP_MJ_DEVICE_CONTROL:
      if (dataSize > stack->Parameters.DeviceIoControl.OutputBufferLength)
        dataSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
      if (dataSize) RtlCopyMemory(irp->AssociatedIrp.SystemBuffer, reply + 1, dataSize);
      information = dataSize;
      break;
    default:
      break;
  }
  Complete(irp, reply->status, information);
}

/* Takes the first entry off one of the driver's lists, or NULL. */
static PLIST_ENTRY PopHead(PLIST_ENTRY list) {
  KIRQL irql;
  PLIST_ENTRY entry = NULL;
  KeAcquireSpinLock(&rig.lock, &irql);
  if (!IsListEmpty(list)) entry = RemoveHeadList(list);
  KeReleaseSpinLock(&rig.lock, irql);
  return entry;
}

/* Ends every request in flight: the model has gone. */
static void FailAllPending(void) {
  PLIST_ENTRY entry;
  while ((entry = PopHead(&rig.pending))) {
    Pending* pending = CONTAINING_RECORD(entry, Pending, link);
    if (pending->cancelled || IoSetCancelRoutine(pending->irp, NULL))
      Complete(pending->irp, STATUS_DEVICE_NOT_CONNECTED, 0);
    ExFreePoolWithTag(pending, RIG_TAG);
  }
}

/* --- Children ----------------------------------------------------------- */

static PDEVICE_OBJECT CreateNamed(const char* what, ULONG number, char suffix, DEVICE_TYPE type, Relay relay,
                                  ObjectKind kind) {
  Name name;
  PDEVICE_OBJECT device;
  char tail[2] = {suffix, 0};
  NameInit(&name);
  AppendAscii(&name.string, "\\Device\\ZentrelRig");
  AppendAscii(&name.string, what);
  AppendNumber(&name.string, number);
  if (suffix) AppendAscii(&name.string, tail);
  if (!NT_SUCCESS(IoCreateDevice(rig.driver, sizeof(Extension), &name.string, type, 0, FALSE, &device)))
    return NULL;
  RtlZeroMemory(device->DeviceExtension, sizeof(Extension));
  ExtensionOf(device)->kind = kind;
  ExtensionOf(device)->relay = relay;
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return device;
}

static Parts* PartsOf(uint32_t device) {
  int i;
  for (i = 0; i < RIG_MAX_CHILDREN; ++i)
    if (rig.parts[i].device == device && (rig.parts[i].readPipe || rig.parts[i].volume)) return &rig.parts[i];
  for (i = 0; i < RIG_MAX_CHILDREN; ++i)
    if (!rig.parts[i].readPipe && !rig.parts[i].volume) {
      rig.parts[i].device = device;
      return &rig.parts[i];
    }
  return NULL;
}

static void SetPartsLive(Parts* parts, BOOLEAN live) {
  if (parts->readPipe) ExtensionOf(parts->readPipe)->relay.live = live;
  if (parts->writePipe) ExtensionOf(parts->writePipe)->relay.live = live;
  if (parts->volume) ExtensionOf(parts->volume)->relay.live = live;
}

/* Makes `link` a symbolic link to the device object `target`. */
static void LinkTo(PCUNICODE_STRING link, PDEVICE_OBJECT target) {
  Name targetName;
  ULONG size = 0;
  POBJECT_NAME_INFORMATION info;
  ObQueryNameString(target, NULL, 0, &size);
  info = ExAllocatePoolWithTag(PagedPool, size + sizeof(OBJECT_NAME_INFORMATION) + 16, RIG_TAG);
  if (!info) return;
  if (NT_SUCCESS(ObQueryNameString(target, info, size + sizeof(OBJECT_NAME_INFORMATION) + 16, &size))) {
    NameInit(&targetName);
    NameAppendUnicode(&targetName, &info->Name);
    IoCreateSymbolicLink((PUNICODE_STRING)link, &targetName.string);
  }
  ExFreePoolWithTag(info, RIG_TAG);
}

static void LinkIn(PCUNICODE_STRING directoryName, const char* name, PDEVICE_OBJECT target) {
  Name link;
  NameInit(&link);
  NameAppendUnicode(&link, directoryName);
  AppendAscii(&link.string, "\\");
  AppendAscii(&link.string, name);
  LinkTo(&link.string, target);
}

static void UnlinkIn(PCUNICODE_STRING directoryName, const char* name) {
  Name link;
  NameInit(&link);
  NameAppendUnicode(&link, directoryName);
  AppendAscii(&link.string, "\\");
  AppendAscii(&link.string, name);
  IoDeleteSymbolicLink(&link.string);
}

static const char* const kPipeNames[4] = {"PIPE00", "0", "PIPE01", "1"};

/* The pipes below the USB interface's path: its link becomes a directory. */
static void PublishPipes(Extension* ext, Parts* parts) {
  OBJECT_ATTRIBUTES attributes;
  int i;
  IoDeleteSymbolicLink(&ext->usbLink);
  InitializeObjectAttributes(&attributes, &ext->usbLink, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, NULL,
                             NULL);
  if (!NT_SUCCESS(ZwCreateDirectoryObject(&ext->pipeDirectory, DIRECTORY_ALL_ACCESS, &attributes))) {
    ext->pipeDirectory = NULL;
    return;
  }
  for (i = 0; i < 4; ++i) LinkIn(&ext->usbLink, kPipeNames[i], i < 2 ? parts->readPipe : parts->writePipe);
}

/* Puts the interface's own link back in place of the directory: Wine
 * disables an interface only when it can delete that link, and otherwise
 * neither sends the removal nor enables the interface again. */
static void WithdrawPipes(Extension* ext, PDEVICE_OBJECT pdo) {
  int i;
  if (!ext->pipeDirectory) return;
  for (i = 0; i < 4; ++i) UnlinkIn(&ext->usbLink, kPipeNames[i]);
  ZwClose(ext->pipeDirectory);
  ext->pipeDirectory = NULL;
  LinkTo(&ext->usbLink, pdo);
}

static void DriveLink(char letter, Name* link) {
  char text[3] = {letter, ':', 0};
  NameInit(link);
  AppendAscii(&link->string, "\\DosDevices\\");
  AppendAscii(&link->string, text);
}

/* Tells the model that a device is in place or gone. */
static void Note(uint32_t type, uint32_t device) {
  RigRequest note = {0};
  note.type = type;
  note.device = device;
  Send(&note, NULL, 0);
}

static void StartChild(PDEVICE_OBJECT pdo) {
  Extension* ext = ExtensionOf(pdo);
  Parts* parts;
  ExAcquireFastMutex(&rig.childrenLock);
  parts = PartsOf(ext->child.device);
  if (parts && (ext->child.flags & kRigPipes) && !parts->readPipe) {
    Relay read = {ext->child.device, kRigPartReadPipe, FALSE},
          write = {ext->child.device, kRigPartWritePipe, FALSE};
    parts->readPipe = CreateNamed("Pipe", ext->child.device, 'r', FILE_DEVICE_UNKNOWN, read, kRelay);
    parts->writePipe = CreateNamed("Pipe", ext->child.device, 'w', FILE_DEVICE_UNKNOWN, write, kRelay);
  }
  if (parts && (ext->child.flags & kRigVolume) && !parts->volume) {
    Relay volume = {ext->child.device, kRigPartVolume, FALSE};
    parts->volume = CreateNamed("Volume", ext->child.device, 0, FILE_DEVICE_CD_ROM, volume, kRelay);
    parts->letter = ext->child.letter;
  }
  if (parts) SetPartsLive(parts, TRUE);
  ExReleaseFastMutex(&rig.childrenLock);

  ext->relay.live = TRUE;
  if ((ext->child.flags & kRigHubInterface) &&
      NT_SUCCESS(IoRegisterDeviceInterface(pdo, &kUsbHubClass, NULL, &ext->hubLink)))
    IoSetDeviceInterfaceState(&ext->hubLink, TRUE);
  if ((ext->child.flags & kRigUsbInterface) &&
      NT_SUCCESS(IoRegisterDeviceInterface(pdo, &kUsbDeviceClass, NULL, &ext->usbLink))) {
    IoSetDeviceInterfaceState(&ext->usbLink, TRUE);
    if ((ext->child.flags & kRigPipes) && parts && parts->readPipe && parts->writePipe)
      PublishPipes(ext, parts);
  }
  if ((ext->child.flags & kRigVolume) && parts && parts->volume) {
    Name link;
    DriveLink(ext->child.letter, &link);
    IoDeleteSymbolicLink(&link.string);
    LinkTo(&link.string, parts->volume);
  }
  ext->started = TRUE;
  Note(kRigStarted, ext->child.device);
}

/* Takes a child's interfaces, pipes and drive letter away. The system does
 * not disable the interfaces of a removed device: the driver must, and that
 * is what sends the removal broadcast. */
static void StopChild(PDEVICE_OBJECT pdo) {
  Extension* ext = ExtensionOf(pdo);
  Parts* parts;
  if (!ext->started) return;
  ext->started = FALSE;
  ext->relay.live = FALSE;
  ExAcquireFastMutex(&rig.childrenLock);
  parts = PartsOf(ext->child.device);
  if (parts) SetPartsLive(parts, FALSE);
  ExReleaseFastMutex(&rig.childrenLock);
  if (ext->child.flags & kRigVolume) {
    Name link;
    DriveLink(ext->child.letter, &link);
    IoDeleteSymbolicLink(&link.string);
  }
  WithdrawPipes(ext, pdo);
  if (ext->usbLink.Buffer) {
    IoSetDeviceInterfaceState(&ext->usbLink, FALSE);
    RtlFreeUnicodeString(&ext->usbLink);
    RtlZeroMemory(&ext->usbLink, sizeof(ext->usbLink));
  }
  if (ext->hubLink.Buffer) {
    IoSetDeviceInterfaceState(&ext->hubLink, FALSE);
    RtlFreeUnicodeString(&ext->hubLink);
    RtlZeroMemory(&ext->hubLink, sizeof(ext->hubLink));
  }
  Note(kRigStopped, ext->child.device);
}

/* Makes the bus's children those the model lists. */
static void ApplyTopology(const RigChild* list, ULONG count) {
  ULONG i, j;
  BOOLEAN changed = FALSE;
  ExAcquireFastMutex(&rig.childrenLock);
  for (i = 0; i < RIG_MAX_CHILDREN; ++i) {
    PDEVICE_OBJECT pdo = rig.children[i];
    BOOLEAN listed = FALSE;
    if (!pdo || !ExtensionOf(pdo)->present) continue;
    for (j = 0; j < count; ++j)
      if (list[j].device == ExtensionOf(pdo)->child.device) listed = TRUE;
    if (!listed) {
      ExtensionOf(pdo)->present = FALSE;
      changed = TRUE;
    }
  }
  for (j = 0; j < count; ++j) {
    BOOLEAN known = FALSE;
    for (i = 0; i < RIG_MAX_CHILDREN; ++i)
      if (rig.children[i] && ExtensionOf(rig.children[i])->present &&
          ExtensionOf(rig.children[i])->child.device == list[j].device)
        known = TRUE;
    if (known) continue;
    for (i = 0; i < RIG_MAX_CHILDREN && rig.children[i]; ++i)
      ;
    if (i < RIG_MAX_CHILDREN) {
      Relay relay = {list[j].device, kRigPartDevice, FALSE};
      PDEVICE_OBJECT pdo = CreateNamed("Usb", ++rig.generation, 0, FILE_DEVICE_UNKNOWN, relay, kChild);
      if (pdo) {
        ExtensionOf(pdo)->child = list[j];
        ExtensionOf(pdo)->child.deviceId[63] = ExtensionOf(pdo)->child.instanceId[63] = 0;
        ExtensionOf(pdo)->present = TRUE;
        rig.children[i] = pdo;
        changed = TRUE;
      }
    }
  }
  ExReleaseFastMutex(&rig.childrenLock);
  if (changed) KeSetEvent(&rig.relationsChanged, IO_NO_INCREMENT, FALSE);
}

/* --- Plug and play ------------------------------------------------------ */

static NTSTATUS PassDown(PDEVICE_OBJECT lower, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(lower, irp);
}

static NTSTATUS BusPnp(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Extension* ext = ExtensionOf(device);
  if (stack->MinorFunction == IRP_MN_QUERY_DEVICE_RELATIONS &&
      stack->Parameters.QueryDeviceRelations.Type == BusRelations) {
    PDEVICE_RELATIONS relations = ExAllocatePoolWithTag(
        PagedPool, sizeof(DEVICE_RELATIONS) + RIG_MAX_CHILDREN * sizeof(PDEVICE_OBJECT), RIG_TAG);
    int i;
    if (!relations) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    relations->Count = 0;
    ExAcquireFastMutex(&rig.childrenLock);
    for (i = 0; i < RIG_MAX_CHILDREN; ++i)
      if (rig.children[i] && ExtensionOf(rig.children[i])->present) {
        ObReferenceObject(rig.children[i]);
        relations->Objects[relations->Count++] = rig.children[i];
      }
    ExReleaseFastMutex(&rig.childrenLock);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = (ULONG_PTR)relations;
  } else if (stack->MinorFunction == IRP_MN_START_DEVICE || stack->MinorFunction == IRP_MN_REMOVE_DEVICE) {
    irp->IoStatus.Status = STATUS_SUCCESS;
  }
  return PassDown(ext->lower, irp);
}

static NTSTATUS QueryId(Extension* ext, PIRP irp, BUS_QUERY_ID_TYPE type) {
  PWCHAR id = NULL;
  switch (type) {
    case BusQueryDeviceID:
      id = WideCopy(ext->child.deviceId, NULL, FALSE);
      break;
    case BusQueryInstanceID:
      id = WideCopy(ext->child.instanceId, NULL, FALSE);
      break;
    case BusQueryHardwareIDs:
      id = WideCopy(ext->child.deviceId, NULL, TRUE);
      break;
    case BusQueryCompatibleIDs:
      id = WideCopy("", NULL, TRUE);
      break;
    default:
      return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
  }
  if (!id) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  return Complete(irp, STATUS_SUCCESS, (ULONG_PTR)id);
}

static NTSTATUS ChildPnp(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Extension* ext = ExtensionOf(device);
  switch (stack->MinorFunction) {
    case IRP_MN_QUERY_ID:
      return QueryId(ext, irp, stack->Parameters.QueryId.IdType);
    case IRP_MN_QUERY_CAPABILITIES: {
      PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
      caps->RawDeviceOK = 1;
      caps->UniqueID = 1;
      caps->Removable = 1;
      caps->SurpriseRemovalOK = 1;
      return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IRP_MN_START_DEVICE:
      StartChild(device);
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MN_SURPRISE_REMOVAL:
      StopChild(device);
      return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MN_REMOVE_DEVICE: {
      BOOLEAN gone;
      int i;
      StopChild(device);
      ExAcquireFastMutex(&rig.childrenLock);
      gone = !ext->present;
      if (gone)
        for (i = 0; i < RIG_MAX_CHILDREN; ++i)
          if (rig.children[i] == device) rig.children[i] = NULL;
      ExReleaseFastMutex(&rig.childrenLock);
      Complete(irp, STATUS_SUCCESS, 0);
      if (gone) IoDeleteDevice(device);
      return STATUS_SUCCESS;
    }
    default:
      return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
  }
}

static NTSTATUS NTAPI DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  switch (ExtensionOf(device)->kind) {
    case kBus:
      return BusPnp(device, irp);
    case kChild:
      return ChildPnp(device, irp);
    default:
      return Complete(irp, STATUS_NOT_SUPPORTED, 0);
  }
}

static NTSTATUS NTAPI DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  Extension* ext = ExtensionOf(device);
  PoStartNextPowerIrp(irp);
  if (ext->kind == kBus) {
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext->lower, irp);
  }
  return Complete(irp, STATUS_SUCCESS, 0);
}

/* --- Files ------------------------------------------------------------- */

static uint32_t FileOf(PIO_STACK_LOCATION stack) {
  return stack->FileObject ? (uint32_t)(ULONG_PTR)stack->FileObject->FsContext2 : 0;
}

static NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Extension* ext = ExtensionOf(device);
  RigRequest request = {0};
  KIRQL irql;
  if (ext->kind == kBus) return Complete(irp, STATUS_SUCCESS, 0);
  if (!ext->relay.live) return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND, 0);
  request.type = kRigOpen;
  request.device = ext->relay.device;
  request.part = ext->relay.part;
  if (stack->Parameters.Create.SecurityContext) {
    ACCESS_MASK access = stack->Parameters.Create.SecurityContext->DesiredAccess;
    if (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) request.access |= kRigAccessRead;
    if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) request.access |= kRigAccessWrite;
  } else {
    /* Wine gives no security context to a create: take the access the part
     * is opened with (a pipe in its direction, anything else both). */
    request.access = ext->relay.part == kRigPartReadPipe    ? kRigAccessRead
                     : ext->relay.part == kRigPartWritePipe ? kRigAccessWrite
                                                            : kRigAccessRead | kRigAccessWrite;
  }
  KeAcquireSpinLock(&rig.lock, &irql);
  request.file = ++rig.nextFile;
  KeReleaseSpinLock(&rig.lock, irql);
  stack->FileObject->FsContext2 = (PVOID)(ULONG_PTR)request.file;
  return Relay_(irp, &request, NULL, 0);
}

/* The handle was closed: the model closes its file, which ends its reads.
 * Serves both the cleanup and the close (Wine sends only the close); the
 * model closes a file once. */
static NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (ExtensionOf(device)->kind != kBus && FileOf(stack)) {
    RigRequest request = {0};
    request.type = kRigClose;
    request.file = FileOf(stack);
    Send(&request, NULL, 0);
  }
  return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchRead(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  RigRequest request = {0};
  if (ExtensionOf(device)->kind == kBus) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  request.type = kRigRead;
  request.file = FileOf(stack);
  request.outSize = stack->Parameters.Read.Length;
  return Relay_(irp, &request, NULL, 0);
}

static NTSTATUS NTAPI DispatchWrite(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  RigRequest request = {0};
  if (ExtensionOf(device)->kind == kBus) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  request.type = kRigWrite;
  request.file = FileOf(stack);
  return Relay_(irp, &request, irp->AssociatedIrp.SystemBuffer, stack->Parameters.Write.Length);
}

static NTSTATUS NTAPI DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  RigRequest request = {0};
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  if (ExtensionOf(device)->kind == kBus || METHOD_FROM_CTL_CODE(code) != METHOD_BUFFERED)
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  request.type = kRigControl;
  request.file = FileOf(stack);
  request.code = code;
  request.outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
  return Relay_(irp, &request, irp->AssociatedIrp.SystemBuffer,
                stack->Parameters.DeviceIoControl.InputBufferLength);
}

/* The volume answers what the system asks of a CD-ROM volume itself. */
static NTSTATUS NTAPI DispatchVolumeInformation(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG length = stack->Parameters.QueryVolume.Length;
  PVOID buffer = irp->AssociatedIrp.SystemBuffer;
  static const WCHAR kFileSystem[] = L"CDFS";
  if (ExtensionOf(device)->kind != kRelay || ExtensionOf(device)->relay.part != kRigPartVolume)
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  switch (stack->Parameters.QueryVolume.FsInformationClass) {
    case FileFsDeviceInformation: {
      PFILE_FS_DEVICE_INFORMATION info = buffer;
      if (length < sizeof(*info)) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      info->DeviceType = FILE_DEVICE_CD_ROM;
      info->Characteristics = FILE_REMOVABLE_MEDIA | FILE_READ_ONLY_DEVICE;
      return Complete(irp, STATUS_SUCCESS, sizeof(*info));
    }
    case FileFsVolumeInformation: {
      PFILE_FS_VOLUME_INFORMATION info = buffer;
      if (length < sizeof(*info)) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      RtlZeroMemory(info, sizeof(*info));
      return Complete(irp, STATUS_SUCCESS, FIELD_OFFSET(FILE_FS_VOLUME_INFORMATION, VolumeLabel));
    }
    case FileFsAttributeInformation: {
      PFILE_FS_ATTRIBUTE_INFORMATION info = buffer;
      ULONG size =
          FIELD_OFFSET(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName) + sizeof(kFileSystem) - sizeof(WCHAR);
      if (length < size) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      info->FileSystemAttributes = FILE_READ_ONLY_VOLUME | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
      info->MaximumComponentNameLength = 110;
      info->FileSystemNameLength = sizeof(kFileSystem) - sizeof(WCHAR);
      RtlCopyMemory(info->FileSystemName, kFileSystem, info->FileSystemNameLength);
      return Complete(irp, STATUS_SUCCESS, size);
    }
    case FileFsSizeInformation: {
      PFILE_FS_SIZE_INFORMATION info = buffer;
      if (length < sizeof(*info)) return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
      RtlZeroMemory(info, sizeof(*info));
      info->SectorsPerAllocationUnit = 1;
      info->BytesPerSector = 2048;
      return Complete(irp, STATUS_SUCCESS, sizeof(*info));
    }
    default:
      return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
}

/* --- The connection to the model ----------------------------------------- */

static NTSTATUS OpenPipe(const char* name, ACCESS_MASK access, PHANDLE handle) {
  Name path;
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io;
  NameInit(&path);
  AppendAscii(&path.string, "\\??\\pipe\\");
  AppendAscii(&path.string, name);
  InitializeObjectAttributes(&attributes, &path.string, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, NULL, NULL);
  return ZwCreateFile(handle, access | SYNCHRONIZE, &attributes, &io, NULL, FILE_ATTRIBUTE_NORMAL, 0,
                      FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, NULL, 0);
}

static BOOLEAN ReadExactly(HANDLE pipe, void* buffer, ULONG size) {
  char* at = buffer;
  while (size) {
    IO_STATUS_BLOCK io;
    if (!NT_SUCCESS(ZwReadFile(pipe, NULL, NULL, NULL, &io, at, size, NULL, NULL)) || io.Information == 0)
      return FALSE;
    at += io.Information;
    size -= (ULONG)io.Information;
  }
  return TRUE;
}

static void Sleep(LONG milliseconds) {
  LARGE_INTEGER delay;
  delay.QuadPart = -10000LL * milliseconds;
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
}

static void DropOutgoing(void) {
  PLIST_ENTRY entry;
  while ((entry = PopHead(&rig.outgoing)))
    ExFreePoolWithTag(CONTAINING_RECORD(entry, Outgoing, link), RIG_TAG);
}

/* Connects to the model whenever it runs, reads its answers and topology,
 * and on its end unplugs everything and fails what waits. */
static VOID NTAPI ReaderThread(PVOID context) {
  char* message = ExAllocatePoolWithTag(NonPagedPool, RIG_MAX_MESSAGE, RIG_TAG);
  UNREFERENCED_PARAMETER(context);
  if (!message) PsTerminateSystemThread(STATUS_INSUFFICIENT_RESOURCES);
  while (!rig.stopping) {
    HANDLE replies, requests;
    KIRQL irql;
    RigReply* reply = (RigReply*)message;
    if (!NT_SUCCESS(OpenPipe(RIG_REPLY_PIPE_NAME, GENERIC_READ, &replies))) {
      Sleep(100);
      continue;
    }
    if (!NT_SUCCESS(OpenPipe(RIG_REQUEST_PIPE_NAME, GENERIC_WRITE, &requests))) {
      ZwClose(replies);
      Sleep(100);
      continue;
    }
    ExAcquireFastMutex(&rig.pipeLock);
    rig.requestPipe = requests;
    ExReleaseFastMutex(&rig.pipeLock);
    KeAcquireSpinLock(&rig.lock, &irql);
    rig.connected = TRUE;
    KeReleaseSpinLock(&rig.lock, irql);

    while (ReadExactly(replies, reply, sizeof(RigReply)) && reply->size >= sizeof(RigReply) &&
           reply->size <= RIG_MAX_MESSAGE &&
           ReadExactly(replies, reply + 1, reply->size - sizeof(RigReply))) {
      if (reply->type == kRigComplete)
        Finish(reply);
      else if (reply->type == kRigTopology)
        ApplyTopology((const RigChild*)(reply + 1), (reply->size - sizeof(RigReply)) / sizeof(RigChild));
    }

    KeAcquireSpinLock(&rig.lock, &irql);
    rig.connected = FALSE;
    KeReleaseSpinLock(&rig.lock, irql);
    ExAcquireFastMutex(&rig.pipeLock);
    rig.requestPipe = NULL;
    ExReleaseFastMutex(&rig.pipeLock);
    ZwClose(requests);
    ZwClose(replies);
    DropOutgoing();
    FailAllPending();
    ApplyTopology(NULL, 0);
  }
  ExFreePoolWithTag(message, RIG_TAG);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

/* Sends the queued requests in order. */
static VOID NTAPI WriterThread(PVOID context) {
  UNREFERENCED_PARAMETER(context);
  while (!rig.stopping) {
    PLIST_ENTRY entry;
    while ((entry = PopHead(&rig.outgoing))) {
      Outgoing* out = CONTAINING_RECORD(entry, Outgoing, link);
      ExAcquireFastMutex(&rig.pipeLock);
      if (rig.requestPipe) {
        IO_STATUS_BLOCK io;
        ZwWriteFile(rig.requestPipe, NULL, NULL, NULL, &io, &out->request, out->request.size, NULL, NULL);
      }
      ExReleaseFastMutex(&rig.pipeLock);
      ExFreePoolWithTag(out, RIG_TAG);
    }
    KeWaitForSingleObject(&rig.outgoingReady, Executive, KernelMode, FALSE, NULL);
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

/* Tells the system that the bus's children changed, on a thread of its own:
 * Wine enumerates the bus and sends the device broadcasts within the call,
 * and the reader must go on completing requests meanwhile. */
static VOID NTAPI AnnouncerThread(PVOID context) {
  UNREFERENCED_PARAMETER(context);
  while (!rig.stopping) {
    KeWaitForSingleObject(&rig.relationsChanged, Executive, KernelMode, FALSE, NULL);
    if (rig.busPdo) IoInvalidateDeviceRelations(rig.busPdo, BusRelations);
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

static NTSTATUS StartThread(PKSTART_ROUTINE routine, PKTHREAD* thread) {
  HANDLE handle;
  NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, NULL, NULL, NULL, routine, NULL);
  if (!NT_SUCCESS(status)) return status;
  status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, NULL, KernelMode, (PVOID*)thread, NULL);
  ZwClose(handle);
  return status;
}

/* --- Driver ------------------------------------------------------------ */

static NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT bus;
  NTSTATUS status;
  if (rig.bus) return STATUS_DEVICE_ALREADY_ATTACHED; /* one desk per system */
  status = IoCreateDevice(driver, sizeof(Extension), NULL, FILE_DEVICE_BUS_EXTENDER, FILE_DEVICE_SECURE_OPEN,
                          FALSE, &bus);
  if (!NT_SUCCESS(status)) return status;
  RtlZeroMemory(bus->DeviceExtension, sizeof(Extension));
  ExtensionOf(bus)->kind = kBus;
  ExtensionOf(bus)->lower = IoAttachDeviceToDeviceStack(bus, pdo);
  if (!ExtensionOf(bus)->lower) {
    IoDeleteDevice(bus);
    return STATUS_NO_SUCH_DEVICE;
  }
  bus->Flags &= ~DO_DEVICE_INITIALIZING;
  rig.bus = bus;
  rig.busPdo = pdo;
  status = StartThread(WriterThread, &rig.writer);
  if (NT_SUCCESS(status)) status = StartThread(AnnouncerThread, &rig.announcer);
  if (NT_SUCCESS(status)) status = StartThread(ReaderThread, &rig.reader);
  return status;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  UNREFERENCED_PARAMETER(registryPath);
  rig.driver = driver;
  ExInitializeFastMutex(&rig.childrenLock);
  ExInitializeFastMutex(&rig.pipeLock);
  KeInitializeSpinLock(&rig.lock);
  InitializeListHead(&rig.pending);
  InitializeListHead(&rig.outgoing);
  KeInitializeEvent(&rig.outgoingReady, SynchronizationEvent, FALSE);
  KeInitializeEvent(&rig.relationsChanged, SynchronizationEvent, FALSE);
  driver->DriverExtension->AddDevice = AddDevice;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_READ] = DispatchRead;
  driver->MajorFunction[IRP_MJ_WRITE] = DispatchWrite;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
  driver->MajorFunction[IRP_MJ_QUERY_VOLUME_INFORMATION] = DispatchVolumeInformation;
  return STATUS_SUCCESS;
}
