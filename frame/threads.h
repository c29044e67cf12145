// The words every boundary declaration of this tree ends with, to say on which
// thread a function or callback runs:
//
//   [host thread]      a thread of the host calling an export, and the host's
//                      loop thread calling the tick function and task callbacks.
//                      The lifecycle exports run alone; other exports may come
//                      from several host threads.
//   [capture thread]   a thread of the screen capture library: listener events,
//                      frames, asynchronous thumbnails.
//   [peer audio thread], [peer video thread]
//                      a thread of a peer plug-in delivering sound or frames, or
//                      the audio plug-in pulling sound.
//   [any thread]       may be called from any of the above, concurrently.
#pragma once
