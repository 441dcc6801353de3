/* The messages between the rig's driver and zentrel-rig.exe, the device
 * model. Plain C, shared by the driver and the model.
 *
 * Two named pipes, both created by the model: the driver writes requests to
 * RIG_REQUEST_PIPE and reads completions and topology changes from
 * RIG_REPLY_PIPE (two pipes, because a synchronous handle runs one request at
 * a time, and the driver's reader waits on its pipe all the time).
 *
 * Every message is a header followed by `size - sizeof(header)` bytes.
 * Requests: an open names a relay object (a device and one of its parts),
 * the others name the file the open made; each request gets one completion
 * with the same id, except close, cancel and the driver's notes, which get
 * none. The model answers a cancel by completing the cancelled request (or
 * not at all). The notes tell the model that a device's interfaces, pipes
 * and drive letter are all in place (started) or all gone (stopped): from
 * then on a program sees the change. */
#ifndef ZENTREL_RIG_PROTOCOL_H
#define ZENTREL_RIG_PROTOCOL_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#define RIG_REQUEST_PIPE_NAME "zentrel-rig-requests"
#define RIG_REPLY_PIPE_NAME "zentrel-rig-replies"

/* Largest message either way; reads and writes are far shorter. */
#define RIG_MAX_MESSAGE 4096

enum RigRequestType {
  kRigOpen = 1,
  kRigClose = 2,
  kRigRead = 3,
  kRigWrite = 4,
  kRigControl = 5,
  kRigCancel = 6,
  kRigStarted = 7, /* note: device `device` is in place */
  kRigStopped = 8  /* note: device `device` is gone */
};

/* The parts of a device that open as files. */
enum RigPart {
  kRigPartDevice = 0,    /* the USB device itself (a hub answers its requests here) */
  kRigPartReadPipe = 1,  /* the autoloader's PIPE00 */
  kRigPartWritePipe = 2, /* the autoloader's PIPE01 */
  kRigPartVolume = 3     /* the CD volume behind the drive letter */
};

enum RigAccess { kRigAccessRead = 1, kRigAccessWrite = 2 };

typedef struct RigRequest {
  uint32_t size;
  uint32_t type;    /* RigRequestType */
  uint32_t id;      /* request id, echoed by its completion */
  uint32_t file;    /* the driver's number of the open file */
  uint32_t device;  /* open: the device's number (RigChild.device) */
  uint32_t part;    /* open: RigPart */
  uint32_t access;  /* open: RigAccess bits */
  uint32_t code;    /* control: the control code */
  uint32_t outSize; /* read: bytes wanted; control: output buffer size */
  /* write: the bytes; control: the input buffer */
} RigRequest;

enum RigReplyType {
  kRigComplete = 1, /* completes request `id` */
  kRigTopology = 2  /* the devices plugged in now: `size` covers RigChild records */
};

typedef struct RigReply {
  uint32_t size;
  uint32_t type;  /* RigReplyType */
  uint32_t id;    /* kRigComplete: the request */
  int32_t status; /* kRigComplete: an NTSTATUS */
  uint32_t information;
  /* kRigComplete: read and control output bytes; kRigTopology: RigChild[] */
} RigReply;

/* What a device shows the system. */
enum RigChildFlags {
  kRigHubInterface = 1, /* a USB hub: the hub interface class */
  kRigUsbInterface = 2, /* a USB device: the USB device interface class */
  kRigPipes = 4,        /* the autoloader's two pipes below its interface path */
  kRigVolume = 8        /* a CD volume at `letter` */
};

typedef struct RigChild {
  uint32_t device;     /* stable number of the device in the model */
  uint32_t flags;      /* RigChildFlags */
  char deviceId[64];   /* "USB\VID_7158&PID_0611", "USB\ROOT_HUB20" */
  char instanceId[64]; /* "6&1a2b3c4d&0&3" */
  char letter;         /* kRigVolume: 'E' */
  char reserved[7];
} RigChild;

#endif
