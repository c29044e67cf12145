// The threading model of the plug-in, and the words every boundary declaration
// of this tree ends with to say on which thread, and in which state, a function
// or callback runs.
//
// Threads:
//   [host thread]      any thread of the host calling an export, and the host's
//                      loop thread calling the tick function and task
//                      callbacks. The lifecycle exports (ExportedInit,
//                      ExportedStart, ExportedStop, ExportedUninit) run alone:
//                      no other export runs meanwhile, and none is called from
//                      inside a callback. Every other export may come from
//                      several host threads at once, once the first method call
//                      after ExportedInit has returned. What those threads share
//                      is guarded where it lives (the local share's settings, the
//                      capture card share and its video profile, the event
//                      loop's tick list and tasks, the result pool).
//   [host thread, alone]
//                      only from a lifecycle export (or the unload path).
//   [capture thread]   a thread of the screen capture library: listener events,
//                      frames, asynchronous thumbnails.
//   [peer audio thread], [peer video thread]
//                      a thread of a peer plug-in delivering sound or frames.
//   [audio plug-in's pull thread]
//                      the audio plug-in pulling capture card sound.
//   [any thread]       may be called from any of the above, concurrently.
//
// States:
//   before ExportedInit, between ExportedInit and ExportedUninit ("running"),
//   after ExportedUninit, and unloaded. Capture, peer and pull threads may
//   still call in after ExportedUninit: what they reach stays valid until the
//   plug-in is unloaded (the notifier without its notify function, the peer
//   slots, the local share), and the plug-in holds a reference on its own file
//   while such a call can still come (frame/module_pin.h), so unloading cannot
//   happen under it. The last such call of the capture library returns into
//   the library, which ExportedInit pins for the rest of the process.
#pragma once
