# Runs the reference host end to end and checks its exit codes, its messages
# and the files it writes (ffprobe for video and pictures, Python's wave for
# sound, the timeline read line by line).
#   cmake -DHOST=<program> [-DEMULATOR=<runner>] -DFFPROBE=<ffprobe> -DPYTHON=<python3>
#         -DWORK=<folder> -DLOG_LIBRARY=<file> -P check_host.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failures "")
# The default log folder of list, lifecycle and --out -, inside the test's own
# folder (under wine LOCALAPPDATA, inside the wine prefix, serves instead).
set(ENV{XDG_STATE_HOME} "${WORK}/state")

# host_case(<exit code> <regex of stdout and stderr> [ENV <var=value>...] ARGS <arguments...>)
function(host_case expected_rc pattern)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ENV;ARGS")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${arg_ENV} ${EMULATOR} ${HOST} ${arg_ARGS}
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expected_rc OR NOT "${out}${err}" MATCHES "${pattern}")
    set(failures "${failures}\nvantrell-host ${arg_ARGS}: exit ${rc} (expected ${expected_rc}), "
                 "output should match '${pattern}':\n${out}${err}" PARENT_SCOPE)
  endif()
  set(host_out "${out}${err}" PARENT_SCOPE)
endfunction()

function(fail message)
  set(failures "${failures}\n${message}" PARENT_SCOPE)
endfunction()

# ffprobe's reading of a video: sets <prefix>_width, _height, _fps, _frames, _seconds.
function(read_video file prefix)
  execute_process(COMMAND ${FFPROBE} -v error -count_frames -select_streams v:0
                          -show_entries stream=width,height,r_frame_rate,nb_read_frames
                          -of default=noprint_wrappers=1 "${WORK}/${file}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "nb_read_frames=([0-9]+)")
    message(FATAL_ERROR "ffprobe cannot read ${file}: ${err}${failures}")
  endif()
  set(${prefix}_frames ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(frames ${CMAKE_MATCH_1})
  string(REGEX MATCH "r_frame_rate=([0-9]+)/1" _ "${out}")
  set(${prefix}_fps ${CMAKE_MATCH_1} PARENT_SCOPE)
  math(EXPR millis "${frames} * 1000 / ${CMAKE_MATCH_1}")
  set(${prefix}_millis ${millis} PARENT_SCOPE)
  string(REGEX MATCH "width=([0-9]+)" _ "${out}")
  set(${prefix}_width ${CMAKE_MATCH_1} PARENT_SCOPE)
  string(REGEX MATCH "height=([0-9]+)" _ "${out}")
  set(${prefix}_height ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# Python's wave module (strict about the header's sizes): sets <prefix>_rate,
# _channels, _millis.
function(read_wav file prefix)
  execute_process(COMMAND ${PYTHON} -c
    "import sys, wave\nw = wave.open(sys.argv[1])\nprint(w.getframerate(), w.getnchannels(), w.getnframes() * 1000 // w.getframerate())"
    "${WORK}/${file}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^([0-9]+) ([0-9]+) ([0-9]+)")
    message(FATAL_ERROR "wave cannot read ${file}: ${err}${failures}")
  endif()
  set(${prefix}_rate ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${prefix}_channels ${CMAKE_MATCH_2} PARENT_SCOPE)
  set(${prefix}_millis ${CMAKE_MATCH_3} PARENT_SCOPE)
endfunction()

# A share folder: the video decodes, last.png is its last frame's size, the
# WAV reads (sound: NONE, READABLE, or IN_STEP: as long as the video within
# one frame), the timeline has rising time stamps, event names and a stop.
function(check_recording folder width sound)
  read_video(${folder}/video.y4m video)
  if(NOT video_width EQUAL width OR video_frames LESS 1)
    fail("${folder}/video.y4m: ${video_frames} frames of width ${video_width}, expected ${width}")
  endif()
  execute_process(COMMAND ${FFPROBE} -v error -show_entries stream=width -of csv=p=0 "${WORK}/${folder}/last.png"
                  OUTPUT_VARIABLE png_width OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT png_width EQUAL width)
    fail("${folder}/last.png does not decode as a ${width}-wide picture: '${png_width}'")
  endif()
  if(NOT sound STREQUAL "NONE")
    read_wav(${folder}/audio.wav sound)
    math(EXPR apart "${video_millis} - ${sound_millis}")
    math(EXPR frame_millis "1000 / ${video_fps} + 1")
    if(sound STREQUAL "READABLE")
      set(apart 0)
    endif()
    if(NOT sound_rate EQUAL 48000 OR NOT sound_channels EQUAL 2 OR apart GREATER frame_millis
       OR apart LESS -${frame_millis})
      fail("${folder}: ${video_millis} ms of video at ${video_fps} fps beside ${sound_millis} ms of "
           "${sound_rate} Hz, ${sound_channels}-channel sound")
    endif()
  elseif(EXISTS "${WORK}/${folder}/audio.wav")
    fail("${folder}/audio.wav written without --audio")
  endif()
  file(STRINGS "${WORK}/${folder}/timeline.txt" lines)
  set(previous 0)
  set(stopped FALSE)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^ *([0-9]+\\.[0-9]+) s  ([A-Za-z ]+) ")
      fail("${folder}/timeline.txt: no time stamp and name in '${line}'")
      continue()
    endif()
    if(CMAKE_MATCH_1 LESS previous)
      fail("${folder}/timeline.txt goes back in time at '${line}'")
    endif()
    set(previous ${CMAKE_MATCH_1})
    if(line MATCHES "NotifyShareStatus 13800834 from [^ ]+ \\(4,1\\)")
      set(stopped TRUE)
    endif()
  endforeach()
  if(NOT stopped AND NOT folder MATCHES "^card")
    fail("${folder}/timeline.txt lacks the stop (4,1):\n${lines}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# An encoded recording as a player reads it (probe_recording.py): sets
# <prefix>_json, the video's and the sound's codec, width, packet count and
# end in milliseconds (<prefix>_video_codec, _video_width, _video_packets,
# _video_end, _audio_codec ("NONE" without sound), _audio_end), and the bytes
# of the file and of its packets (_file_bytes, _packet_bytes).
function(read_encoded file prefix)
  execute_process(COMMAND ${PYTHON} "${CMAKE_CURRENT_LIST_DIR}/probe_recording.py" ${FFPROBE}
                          "${WORK}/${file}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file} does not read: ${err}${failures}")
  endif()
  set(${prefix}_json "${out}" PARENT_SCOPE)
  string(JSON video_type TYPE "${out}" video)
  if(video_type STREQUAL "NULL")
    message(FATAL_ERROR "${file} has no video: ${out}${failures}")
  endif()
  foreach(field codec width packets endMs)
    string(JSON value GET "${out}" video ${field})
    string(REPLACE "endMs" "end" name ${field})
    set(${prefix}_video_${name} "${value}" PARENT_SCOPE)
  endforeach()
  string(JSON audio_type TYPE "${out}" audio)
  if(audio_type STREQUAL "NULL")
    set(${prefix}_audio_codec NONE PARENT_SCOPE)
    set(${prefix}_audio_end 0 PARENT_SCOPE)
  else()
    string(JSON value GET "${out}" audio codec)
    set(${prefix}_audio_codec "${value}" PARENT_SCOPE)
    string(JSON value GET "${out}" audio endMs)
    set(${prefix}_audio_end "${value}" PARENT_SCOPE)
  endif()
  string(JSON value GET "${out}" fileBytes)
  set(${prefix}_file_bytes "${value}" PARENT_SCOPE)
  string(JSON value GET "${out}" packetBytes)
  set(${prefix}_packet_bytes "${value}" PARENT_SCOPE)
endfunction()

# The video's length the summary in output gives, in milliseconds: sets <variable>.
function(summary_video_millis output variable)
  if(NOT output MATCHES "\nvideo +[0-9]+ frames at [0-9]+ fps, ([0-9]+)\\.([0-9][0-9]) s")
    message(FATAL_ERROR "no video line in the summary:\n${output}${failures}")
  endif()
  math(EXPR millis "${CMAKE_MATCH_1} * 1000 + 1${CMAKE_MATCH_2} * 10 - 1000")
  set(${variable} ${millis} PARENT_SCOPE)
endfunction()

# An encoded recording: its codecs and width, and the video and the sound (when
# audio_codec is not NONE) each lasting as long as the summary's video within
# 0.1 s.
function(check_encoded file video_codec audio_codec width summary)
  read_encoded(${file} encoded)
  summary_video_millis("${summary}" expected)
  math(EXPR video_off "${encoded_video_end} - ${expected}")
  math(EXPR audio_off "${encoded_audio_end} - ${expected}")
  if(audio_codec STREQUAL "NONE")
    set(audio_off 0)
  endif()
  if(NOT encoded_video_codec STREQUAL video_codec OR NOT encoded_audio_codec STREQUAL audio_codec
     OR NOT encoded_video_width EQUAL width OR video_off GREATER 100 OR video_off LESS -100
     OR audio_off GREATER 100 OR audio_off LESS -100)
    fail("${file}: expected ${video_codec} ${width} wide and ${audio_codec}, ${expected} ms each; "
         "ffprobe reads ${encoded_json}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# --- inputs, exit codes and messages
file(WRITE "${WORK}/a-file" "")
file(MAKE_DIRECTORY "${WORK}/reused")
file(WRITE "${WORK}/reused/notes.txt" "the user's own")
file(WRITE "${WORK}/reused/audio.wav" "an old recording")
#         exit  output                                         arguments
host_case(0 "^vantrell-host [0-9]+\\.[0-9]+\\.[0-9]+"          ARGS --version)
host_case(0 "--log-dir.*\\(default: logs inside --out"         ARGS --help)
host_case(0 "--log-dir[^=]*vantrell-host.logs"                 ARGS --help)
host_case(0 "--cursor[^{\n]*\n *show the mouse pointer \\(default: as the capture library" ARGS share --help)
host_case(0 "--seconds FLOAT[^\n]*=5.*--fps INT[^\n]*=15"      ARGS share --help)
host_case(0 "0: id 1, 1920x1080.*capture cards.*stand-in-card-0" ARGS list)
host_case(0 "wrote thumbs"                                     ARGS list --thumbnails thumbs)
# --capture reaches the stand-in before the plug-in loads; the host names the backend.
host_case(0 "0: id 1, 1920x1080.*capture backend: synthetic"  ARGS --capture synthetic list)
host_case(0 "^{"                                               ARGS list --json -q)
set(json "${host_out}")
if(NOT json MATCHES "^{\n  \"backend\": \"synthetic\",")
  fail("list --json does not say which backend answered:\n${json}")
endif()
# A backend this build does not have is a usage error, from either source.
host_case(2 "--capture 'nonsense' is no capture backend of this build; it has auto synthetic" ARGS --capture nonsense list)
host_case(2 "VT_SCREEN_CAPTURE 'x12' is no capture backend"     ENV VT_SCREEN_CAPTURE=x12 ARGS list)
host_case(0 "^$"                                               ARGS lifecycle --quiet --log-level 5)
host_case(2 "unknown command 'record'.*list, share"           ARGS record desktop 0)
host_case(2 "--seconds: expected seconds above 0 and at most"  ARGS share desktop 0 --seconds nan)
host_case(2 "--seconds: .*'1e10'"                              ARGS share desktop 0 --seconds 1e10)
host_case(2 "--seconds: .*'-1'"                                ARGS share desktop 0 --seconds -1)
host_case(2 "--fps"                                            ARGS share desktop 0 --fps 0)
host_case(2 "give the number list shows, or --id"              ARGS share desktop --seconds 1)
host_case(2 "number excludes --id|--id excludes number"        ARGS share desktop 0 --id 1)
host_case(2 "--out"                                            ARGS share desktop 0 --out=)
host_case(2 "give the sound a file with --audio-out"           ARGS share desktop 0 --out - --audio)
host_case(2 "--pause-after must be shorter"                    ARGS share desktop 0 --seconds 1 --pause-after 2)
host_case(2 "--log-level"                                      ARGS share desktop 0 --log-level 9)
# Amounts are decimal; ids as the X tools print them, decimal or hex.
host_case(2 "--seconds: .*in decimal, not '0x10'"              ARGS share desktop 0 --seconds 0x10 --out bad)
host_case(2 "--fps: .*decimal"                                 ARGS share desktop 0 --fps 0x10 --out bad)
host_case(2 "decimal or 0x hex, not '0xzz'"                    ARGS share window --id 0xzz --out bad)
host_case(2 "--size: expected WxH with even sides"             ARGS share desktop 0 --size 641x480 --out bad)
host_case(1 "no desktop 9 \\(see list\\)"                      ARGS share desktop 9 --seconds 1 --out bad)
host_case(1 "no window with id 999"                            ARGS share window --id 999 --seconds 1 --out bad)
host_case(1 "no capture card 4"                                ARGS capture-card 4 --seconds 1 --out bad)
host_case(1 "no capture card with id 'no-such-card' \\(see list\\)" ARGS capture-card --id no-such-card --seconds 1 --out bad)
# --format, --codec and --crf.
if(EMULATOR)
  # The Windows build has no encoders: y4m only, the default.
  host_case(2 "--format mkv needs FFmpeg's encoders, which the Windows build lacks; it writes y4m only" ARGS share desktop 0 --format mkv --out bad)
  host_case(2 "--format webm needs FFmpeg's encoders"           ARGS share desktop 0 --format webm --out bad)
  host_case(0 "sharing desktop"                                  ARGS share desktop 0 --seconds 1 --out windows-default)
  read_video(windows-default/video.y4m windows_default)
else()
  #         exit  output                                         arguments
  host_case(2 "--format mp4 holds h264, not vp9"                 ARGS share desktop 0 --format mp4 --codec vp9 --out bad)
  host_case(2 "--format mp4 holds h264, not vp8"                 ARGS share desktop 0 --format mp4 --codec vp8 --out bad)
  host_case(2 "--format webm holds vp9 or vp8, not h264"         ARGS share desktop 0 --format webm --codec h264 --out bad)
  host_case(2 "--codec needs --format mkv, mp4 or webm, not y4m" ARGS share desktop 0 --format y4m --codec h264 --out bad)
  host_case(2 "--crf needs --format mkv, mp4 or webm, not y4m"   ARGS share desktop 0 --format y4m --crf 20 --out bad)
  # Standard output gets raw y4m unless --format says otherwise.
  host_case(2 "--codec needs --format mkv, mp4 or webm, not y4m" ARGS share desktop 0 --codec vp9 --out -)
  host_case(2 "--out - writes y4m, mkv or webm; mp4 needs a folder" ARGS share desktop 0 --format mp4 --out -)
  host_case(2 "--crf for h264 is 0 to 51, not 52"                ARGS share desktop 0 --crf 52 --out bad)
  host_case(2 "--crf for h264 is 0 to 51, not 63"                ARGS share desktop 0 --format mp4 --crf 63 --out bad)
  host_case(2 "--crf: .*64"                                      ARGS share desktop 0 --format webm --crf 64 --out bad)
  host_case(2 "--crf: .*decimal"                                 ARGS share desktop 0 --crf 0x10 --out bad)
  host_case(2 "--format: .*avi"                                  ARGS share desktop 0 --format avi --out bad)
  host_case(2 "--codec: .*av1"                                   ARGS capture-card 0 --codec av1 --out bad)
endif()
# No frame at all: a failure with its reason, not an empty success.
host_case(1 "no frame arrived in [0-9.]+ s; --max-pixels"      ARGS share desktop 0 --seconds 1 --max-pixels 1 --out noframe)
host_case(1 "plug-in not found"                                ARGS lifecycle --plugin does-not-exist.so)
host_case(1 "lacks the export ExportedInit"                    ARGS --plugin "${LOG_LIBRARY}" lifecycle)
host_case(1 "cannot write to the output folder a-file/sub: [A-Za-z]" ARGS share window 0 --seconds 1 --out a-file/sub)
# Recordings; -v and --log-level after the command's name.
host_case(0 "video +[0-9]+ frames at 10 fps.*files in"         ARGS share desktop 0 --seconds 2 --fps 10 --format y4m --out share -v --log-level 1)
host_case(0 "sound buffers +[0-9]+, [1-9][0-9]* bytes"         ARGS share desktop 1 --seconds 2 --audio --format y4m --out audio)
host_case(0 "sharing capture card stand-in-card-0"             ARGS capture-card 0 --seconds 2 --audio --fps 10 --format y4m --out card)
host_case(0 "sharing capture card stand-in-card-0"             ARGS capture-card --id stand-in-card-0 --seconds 1 --out card-by-id)
host_case(0 "sharing window \\(id 102\\)"                      ARGS share window --id 102 --seconds 1.5 --frame-type 1 --no-cursor --max-pixels 2000000 --pause-after 0.5 --format y4m --out window)
host_case(0 "sharing desktop"                                  ARGS share desktop 0 --seconds 1 --format y4m --out reused)
host_case(0 "sharing window \\(id 102\\)"                      ARGS share window --id 0x66 --seconds 0.5 --out hexid)
# The summary counts black-check and level lines and shows only the last few
# (kept at 1 here, so a short share has more than are shown).
host_case(0 "black checks +[1-9][0-9]*(, the last 1:)?\n  check black frame[^\n]*\nsound buffers.*level lines +[2-9][0-9]*, the last 1:\n  audio frame data info[^\n]*\nfiles in"
          ENV VANTRELL_HOST_SUMMARY_LINES=1                    ARGS share desktop 1 --seconds 1 --audio --out summary)
# A fixed size: every frame scaled into it.
host_case(0 "frames +[0-9]+ delivered, 640x360, [1-9][0-9]* scaled to fit" ARGS share desktop 1 --seconds 1 --size 640x360 --format y4m --out sized)
# A full disk (a file size limit): the share stops, the files stay readable.
host_case(1 "cannot write full.video.y4m: No space left on device; the share was stopped"
          ENV VANTRELL_HOST_FILE_LIMIT=4000000                 ARGS share desktop 0 --seconds 30 --audio --format y4m --out full)
set(full_out "${host_out}")
# The video on standard output, the sound in its own file.
execute_process(COMMAND ${EMULATOR} ${HOST} share window 0 --seconds 1 --audio --out - --audio-out streamed.wav
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_FILE "${WORK}/streamed.y4m"
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err MATCHES "video +on standard output")
  fail("share --out -: exit ${rc}\n${err}")
endif()

# --- the files
string(JSON desktop1 GET "${json}" desktops 1)
string(JSON window_count LENGTH "${json}" windows)
string(JSON window0_width GET "${json}" windows 0 width)
string(JSON card_id GET "${json}" captureCards 0 id)
# The synthetic screen's pictures are its listed size: the stand-in says so.
if(NOT desktop1 MATCHES "\"width\" *: *1366" OR NOT desktop1 MATCHES "\"primary\" *: *false"
   OR NOT desktop1 MATCHES "\"pixelWidth\" *: *1366" OR NOT desktop1 MATCHES "\"pixelHeight\" *: *768"
   OR window_count LESS 1 OR window0_width LESS 1 OR NOT card_id STREQUAL "stand-in-card-0")
  fail("list --json: ${json}")
endif()
read_video(thumbs/desktop-0.png thumb)
if(NOT thumb_width EQUAL 320)
  fail("desktop thumbnail is not a 320-wide PNG: ${thumb_width}")
endif()

check_recording(share 1920 NONE)
check_recording(audio 1366 IN_STEP)
check_recording(card 1920 IN_STEP)
check_recording(window 800 NONE)
check_recording(reused 1920 NONE)
check_recording(sized 640 NONE)
read_video(card/video.y4m card)
if(NOT card_fps EQUAL 10)
  fail("capture-card --fps 10 wrote ${card_fps} fps")
endif()
file(READ "${WORK}/window/timeline.txt" timeline)
if(NOT timeline MATCHES "NotifyShareStatus 13800834 [^\n]*\\(2,")
  fail("--pause-after: no pause in the timeline:\n${timeline}")
endif()
if(NOT EXISTS "${WORK}/reused/notes.txt" OR EXISTS "${WORK}/reused/audio.wav")
  fail("a reused --out keeps the user's files and loses the old audio.wav")
endif()
if(NOT full_out MATCHES "stopped +cannot write")
  fail("the summary does not say why the share stopped:\n${full_out}")
endif()
# The sound may run past the last whole video frame, which the disk refused.
check_recording(full 1920 READABLE)
read_video(streamed.y4m streamed)
read_wav(streamed.wav streamed_sound)
if(NOT streamed_width EQUAL 1280 OR streamed_sound_millis LESS 1)
  fail("--out -: video of width ${streamed_width}, ${streamed_sound_millis} ms of sound")
endif()

# Ctrl-C mid-share: the share is stopped through the exports and every file finalised.
# Under wine the signal reaches the console control handler. The delay only
# lets the share start first; nothing here depends on how long it ran.
# --foreground: one SIGINT to the host alone, not a second to its process
# group, which the host would rightly take as a second Ctrl-C.
find_program(TIMEOUT timeout REQUIRED)
set(interrupt_after 2)
if(EMULATOR)
  set(interrupt_after 5)
endif()
execute_process(COMMAND ${TIMEOUT} --foreground --preserve-status -s INT ${interrupt_after} ${EMULATOR} ${HOST}
                        share desktop 0 --seconds 60 --audio --format y4m --out interrupted
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 130 OR NOT out MATCHES "stopped +interrupted")
  fail("SIGINT: exit ${rc}, expected 130 and a summary:\n${out}${err}")
else()
  check_recording(interrupted 1920 IN_STEP)
endif()

# Killed outright: the WAV header was kept current, so at most a second of the
# sound written is outside it.
# Killed once 2.5 s of sound are in the file (polled, 120 s at most).
execute_process(COMMAND ${PYTHON} -c
  "import os, subprocess, sys, time\nhost = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\nend = time.monotonic() + 120\nwhile time.monotonic() < end and host.poll() is None:\n    try:\n        if os.path.getsize('killed/audio.wav') >= 44 + 480000: break\n    except OSError: pass\n    time.sleep(0.05)\nhost.kill()\nhost.wait()"
  ${EMULATOR} ${HOST} share desktop 0 --seconds 600 --audio --format y4m --out killed
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
file(SIZE "${WORK}/killed/audio.wav" killed_bytes)
read_wav(killed/audio.wav killed_sound)
math(EXPR killed_millis "(${killed_bytes} - 44) / 192")
math(EXPR killed_uncovered "${killed_millis} - ${killed_sound_millis}")
if(killed_millis LESS 2500 OR killed_uncovered GREATER 1000)
  fail("SIGKILL: ${killed_millis} ms of sound in the file, ${killed_sound_millis} ms in its header")
endif()

# --- encoded recordings
if(NOT EMULATOR)
  # A link planted where the recording goes is refused before anything is
  # written, its target untouched; a reused folder loses every recording.* and
  # keeps the user's files.
  file(MAKE_DIRECTORY "${WORK}/enc-mkv")
  file(WRITE "${WORK}/enc-mkv/recording.mp4" "an old recording")
  file(WRITE "${WORK}/enc-mkv/notes.txt" "the user's own")
  file(WRITE "${WORK}/enc-victim.txt" "the user's own\n")
  file(CREATE_LINK "${WORK}/enc-victim.txt" "${WORK}/enc-mkv/recording.mkv" SYMBOLIC)
  host_case(1 "cannot write enc-mkv/recording.mkv: it is a symbolic link"
            ARGS share desktop 0 --seconds 1 --out enc-mkv)
  file(READ "${WORK}/enc-victim.txt" victim)
  if(NOT victim STREQUAL "the user's own\n" OR NOT IS_SYMLINK "${WORK}/enc-mkv/recording.mkv")
    fail("a link planted as recording.mkv was written through or removed")
  endif()
  file(REMOVE "${WORK}/enc-mkv/recording.mkv")
  # name|container|video codec|sound codec|width|arguments (space-separated)
  set(encoded_cases
      "enc-mkv|mkv|h264|opus|1920|--audio"
      "enc-mp4|mp4|h264|aac|1920|--format mp4 --audio"
      "enc-webm|webm|vp9|opus|1920|--format webm --audio"
      "enc-vp8|mkv|vp8|opus|1366|--format mkv --codec vp8 --crf 63 --audio --fps 10"
      "enc-webm-vp8|webm|vp8|NONE|640|--format webm --codec vp8 --crf 0 --size 640x360"
      "enc-mute|mkv|h264|NONE|640|--crf 0 --size 640x360"
      "enc-card|mkv|h264|opus|1920|CARD --audio --fps 10")
  foreach(entry IN LISTS encoded_cases)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 container)
    list(GET fields 2 video_codec)
    list(GET fields 3 audio_codec)
    list(GET fields 4 width)
    list(GET fields 5 extra)
    separate_arguments(extra UNIX_COMMAND "${extra}")
    set(command share desktop 0)
    if(name STREQUAL "enc-vp8")
      set(command share desktop 1)
    endif()
    list(FIND extra CARD card)
    if(card GREATER -1)
      list(REMOVE_ITEM extra CARD)
      set(command capture-card 0)
    endif()
    host_case(0 "encoded +${container} \\(${video_codec}, crf [0-9]+\\)" ARGS ${command} --seconds 2 ${extra} --out ${name})
    check_encoded(${name}/recording.${container} ${video_codec} ${audio_codec} ${width} "${host_out}")
    foreach(raw video.y4m audio.wav)
      if(EXISTS "${WORK}/${name}/${raw}")
        fail("${name}: ${raw} written beside recording.${container}")
      endif()
    endforeach()
    if(NOT EXISTS "${WORK}/${name}/last.png" OR NOT EXISTS "${WORK}/${name}/timeline.txt")
      fail("${name}: no last.png or timeline.txt beside recording.${container}")
    endif()
  endforeach()
  if(EXISTS "${WORK}/enc-mkv/recording.mp4" OR NOT EXISTS "${WORK}/enc-mkv/notes.txt")
    fail("a reused --out keeps the user's files and loses every old recording.*")
  endif()

  # --audio-out: a WAV beside the encoded file, as long.
  host_case(0 "encoded +mkv"                                     ARGS share desktop 0 --seconds 2 --audio --audio-out enc-beside.wav --out enc-beside)
  check_encoded(enc-beside/recording.mkv h264 opus 1920 "${host_out}")
  summary_video_millis("${host_out}" beside_millis)
  read_wav(enc-beside.wav beside_sound)
  math(EXPR beside_off "${beside_sound_millis} - ${beside_millis}")
  if(beside_off GREATER 100 OR beside_off LESS -100)
    fail("--audio-out beside mkv: ${beside_sound_millis} ms of sound, ${beside_millis} ms of video")
  endif()

  # Paused until --seconds runs out: the recording still ends, the pause is
  # cut (the file lasts about the 0.5 s before it, not 4 s) and listed.
  # A still screen's longer frames are in tests/display/host_display_test.cpp.
  host_case(0 "pauses +1, [0-9.]+ s cut: at [0-9.]+ s for [0-9.]+ s to the end \\(--pause-after\\)"
            ARGS share window --id 102 --seconds 4 --pause-after 0.5 --out enc-still)
  check_encoded(enc-still/recording.mkv h264 NONE 800 "${host_out}")
  summary_video_millis("${host_out}" still_millis)
  if(still_millis GREATER 2000)
    fail("paused after 0.5 s of 4 s: ${still_millis} ms of video, the pause not cut")
  endif()

  # The container on standard output as it is written, the summary on standard error.
  foreach(container mkv webm)
    execute_process(COMMAND ${HOST} share window 0 --seconds 2 --audio --format ${container} --out -
                    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc
                    OUTPUT_FILE "${WORK}/streamed.${container}" ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT err MATCHES "video +on standard output")
      fail("share --out - --format ${container}: exit ${rc}\n${err}")
    else()
      set(streamed_codec h264)
      if(container STREQUAL "webm")
        set(streamed_codec vp9)
      endif()
      check_encoded(streamed.${container} ${streamed_codec} opus 1280 "${err}")
    endif()
  endforeach()

  # An encoder far behind (half a second a picture): frames are dropped at its
  # queue and counted, never the sound, and the file still lasts as long as
  # the summary says, its video as long as its sound.
  host_case(0 "encoded +mkv \\(h264, crf 23\\), [0-9]+ bytes; [1-9][0-9]* frames dropped"
            ENV VANTRELL_HOST_ENCODER_DELAY_MS=500             ARGS share desktop 0 --seconds 3 --audio --out enc-behind)
  check_encoded(enc-behind/recording.mkv h264 opus 1920 "${host_out}")

  # A full disk: the share stops with the system's reason.
  host_case(1 "cannot write full-enc.recording.mkv: No space left on device; the share was stopped"
            ENV VANTRELL_HOST_FILE_LIMIT=30000                 ARGS share desktop 0 --seconds 30 --audio --out full-enc)

  # Ctrl-C on mp4: the file is finished and plays, as long as the summary says.
  execute_process(COMMAND ${TIMEOUT} --foreground --preserve-status -s INT ${interrupt_after} ${HOST}
                          share desktop 0 --seconds 60 --audio --format mp4 --out enc-interrupted
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 130 OR NOT out MATCHES "stopped +interrupted")
    fail("SIGINT on mp4: exit ${rc}, expected 130 and a summary:\n${out}${err}")
  else()
    check_encoded(enc-interrupted/recording.mp4 h264 aac 1920 "${out}")
  endif()

  # SIGTERM finishes a webm file as Ctrl-C does.
  execute_process(COMMAND ${TIMEOUT} --foreground --preserve-status -s TERM ${interrupt_after} ${HOST}
                          share desktop 0 --seconds 60 --audio --format webm --out enc-terminated
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 130 OR NOT out MATCHES "stopped +interrupted")
    fail("SIGTERM on webm: exit ${rc}, expected 130 and a summary:\n${out}${err}")
  else()
    check_encoded(enc-terminated/recording.webm vp9 opus 1920 "${out}")
  endif()

  # SIGUSR2 pauses the share and a second resumes it; the file plays through.
  execute_process(COMMAND ${PYTHON} "${CMAKE_CURRENT_LIST_DIR}/pause_by_signal.py" enc-paused
                          ${HOST} share desktop 0 --seconds 600 --audio --out enc-paused
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  file(READ "${WORK}/enc-paused/timeline.txt" timeline)
  if(NOT rc EQUAL 130 OR NOT timeline MATCHES "13800834 [^\n]*\\(2,.*13800834 [^\n]*\\(3,")
    fail("SIGUSR2: exit ${rc}, expected 130 and a pause, then a resume:\n${timeline}\n${out}")
  else()
    check_encoded(enc-paused/recording.mkv h264 opus 1920 "${out}")
  endif()

  # On a terminal the progress line gives the bytes written and the bit rate.
  execute_process(COMMAND ${PYTHON} -c
    "import os, pty, subprocess, sys\nmaster, slave = pty.openpty()\np = subprocess.run(sys.argv[1:], stdout=slave, stderr=subprocess.DEVNULL)\nos.close(slave)\nout = b''\ntry:\n    while True:\n        chunk = os.read(master, 4096)\n        if not chunk: break\n        out += chunk\nexcept OSError: pass\nsys.stdout.write(out.decode(errors='replace'))\nsys.exit(p.returncode)"
    ${HOST} share desktop 0 --seconds 1.5 --out enc-progress
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "\r +[0-9.]+ s  [0-9]+ frames  +[0-9.]+ fps  [0-9.]+ MB written  [0-9]+ kbit/s")
    fail("the progress line on a terminal lacks the bytes and the bit rate:\n${out}")
  endif()

  # Killed outright on mkv once 100 kB are in the file (polled, 120 s at
  # most): no index and no sizes, yet ffprobe reads most of its bytes as
  # packets of both streams, seconds of each.
  execute_process(COMMAND ${PYTHON} -c
    "import os, subprocess, sys, time\nhost = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\nend = time.monotonic() + 120\nwhile time.monotonic() < end and host.poll() is None:\n    try:\n        if os.path.getsize('enc-killed/recording.mkv') >= 100000: break\n    except OSError: pass\n    time.sleep(0.05)\nhost.kill()\nhost.wait()"
    ${HOST} share desktop 0 --seconds 600 --audio --out enc-killed
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
  read_encoded(enc-killed/recording.mkv killed)
  math(EXPR killed_read "${killed_packet_bytes} * 100 / ${killed_file_bytes}")
  if(killed_file_bytes LESS 100000 OR killed_read LESS 85 OR killed_video_end LESS 2000
     OR NOT killed_audio_codec STREQUAL "opus" OR killed_audio_end LESS 2000)
    fail("SIGKILL on mkv: ${killed_read}% of the bytes read as packets: ${killed_json}")
  endif()
endif()

if(NOT EMULATOR)
  # A display that cannot be opened: auto falls back and says why.
  host_case(0 "capture backend: synthetic \\(x11: display \":?[0-9]+\" cannot be opened" ENV DISPLAY=:9999 VT_SCREEN_CAPTURE=auto ARGS list)
  # Named, it cannot serve: the reason even with -q (before the command's name).
  host_case(1 "capture backend: none \\(display \":9999\" cannot be opened\\).*no desktop 0" ENV DISPLAY=:9999 ARGS --capture x11 -q share desktop 0 --seconds 1 --out bad)
  # The log is never written through a link planted where it goes, and a
  # default log folder others can write is refused.
  file(MAKE_DIRECTORY "${WORK}/state/vantrell-host/logs")
  file(WRITE "${WORK}/victim.txt" "the user's own\n")
  file(REMOVE "${WORK}/state/vantrell-host/logs/vantrell-host.log")
  file(CREATE_LINK "${WORK}/victim.txt" "${WORK}/state/vantrell-host/logs/vantrell-host.log" SYMBOLIC)
  host_case(1 "log file .*vantrell-host.log: it is a symbolic link" ARGS list)
  host_case(1 "log file .*vantrell-host.log: it is a symbolic link" ARGS lifecycle --log-dir state/vantrell-host/logs)
  file(READ "${WORK}/victim.txt" victim)
  if(NOT victim STREQUAL "the user's own\n")
    fail("the log was written through a symbolic link:\n${victim}")
  endif()
  file(REMOVE "${WORK}/state/vantrell-host/logs/vantrell-host.log")
  file(CHMOD "${WORK}/state/vantrell-host/logs" DIRECTORY_PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE GROUP_EXECUTE
       WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  host_case(1 "refusing the log folder .*logs: others can write to it" ARGS list)
  file(CHMOD "${WORK}/state/vantrell-host/logs" DIRECTORY_PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  host_case(0 "capture cards"                                   ARGS list)
  # Plug-in log lines stay off standard error without -v.
  if(host_out MATCHES "L[0-9] \\[")
    fail("log lines on standard error without -v:\n${host_out}")
  endif()
  # Links planted where the host writes, each before a run: refused with the
  # file's name, the link left as it was and its target never changed.
  file(MAKE_DIRECTORY "${WORK}/target-folder")
  set(planted_cases
    # the link (in WORK) |target       |arguments
    "planted-probe/.vantrell-host-write-test|target.txt|share desktop 0 --seconds 1 --out planted-probe"
    "planted-last/last.png|target.txt|share desktop 0 --seconds 1 --out planted-last"
    "planted-timeline/timeline.txt|target.txt|share desktop 0 --seconds 1 --out planted-timeline"
    "planted-video/video.y4m|target.txt|share desktop 0 --seconds 1 --out planted-video"
    "planted-audio/audio.wav|target.txt|share desktop 0 --seconds 1 --audio --out planted-audio"
    "planted-card/video.y4m|target.txt|capture-card 0 --seconds 1 --out planted-card"
    "planted-audio-out.wav|target.txt|share desktop 0 --seconds 1 --audio --out - --audio-out planted-audio-out.wav"
    "planted-thumbs/desktop-0.png|target.txt|list --thumbnails planted-thumbs"
    "planted-icons/window-0-icon.png|target.txt|list --thumbnails planted-icons"
    "planted-logs/logs|target-folder|share desktop 0 --seconds 1 --out planted-logs")
  foreach(planted IN LISTS planted_cases)
    string(REPLACE "|" ";" planted "${planted}")
    list(GET planted 0 link)
    list(GET planted 1 target)
    list(GET planted 2 arguments)
    separate_arguments(arguments UNIX_COMMAND "${arguments}")
    file(WRITE "${WORK}/target.txt" "the user's own\n")
    get_filename_component(folder "${WORK}/${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(CREATE_LINK "${WORK}/${target}" "${WORK}/${link}" SYMBOLIC)
    if(link MATCHES "/logs$")
      set(pattern "refusing the log folder ${link}: it is a symbolic link")
    else()
      set(pattern "cannot write ${link}: it is a symbolic link")
    endif()
    if(arguments MATCHES "--out;-;")
      set(stdout_file OUTPUT_FILE "${WORK}/planted.y4m")
    else()
      set(stdout_file "")
    endif()
    execute_process(COMMAND ${HOST} ${arguments} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc
                    OUTPUT_VARIABLE out ERROR_VARIABLE err ${stdout_file})
    file(READ "${WORK}/target.txt" target_text)
    file(GLOB target_files "${WORK}/target-folder/*")
    if(NOT rc EQUAL 1 OR NOT "${out}${err}" MATCHES "${pattern}")
      fail("${link} planted as a link: exit ${rc} (expected 1), output should match '${pattern}':\n${out}${err}")
    endif()
    if(NOT IS_SYMLINK "${WORK}/${link}" OR NOT target_text STREQUAL "the user's own\n" OR target_files)
      fail("${link} planted as a link: the link or its target changed: '${target_text}' ${target_files}")
    endif()
  endforeach()
  # The recording's log folder is refused as the default one is when others can write it.
  file(MAKE_DIRECTORY "${WORK}/open-logs/logs")
  file(CHMOD "${WORK}/open-logs/logs" DIRECTORY_PERMISSIONS
       OWNER_READ OWNER_WRITE OWNER_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  host_case(1 "refusing the log folder open-logs/logs: others can write to it" ARGS share desktop 0 --seconds 1 --out open-logs)
  # last.png is written last, under a fresh name renamed into place: a link
  # planted during the share is replaced by the picture, its target untouched.
  # The link goes in once the share writes its video; the interrupt then ends it.
  execute_process(COMMAND ${PYTHON} -c
    "import os, signal, subprocess, sys, time\nhost = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\nend = time.monotonic() + 120\nwhile time.monotonic() < end and host.poll() is None and not os.path.exists('planted-during/video.y4m'):\n    time.sleep(0.05)\nos.symlink(os.path.abspath('target.txt'), 'planted-during/last.png')\nhost.send_signal(signal.SIGINT)\nsys.exit(host.wait())"
    ${HOST} share desktop 0 --seconds 600 --format y4m --out planted-during
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
  file(READ "${WORK}/target.txt" target_text)
  if(NOT rc EQUAL 130 OR IS_SYMLINK "${WORK}/planted-during/last.png"
     OR NOT target_text STREQUAL "the user's own\n")
    fail("last.png planted as a link during a share: exit ${rc}, target now '${target_text}'")
  else()
    check_recording(planted-during 1920 NONE)
  endif()
  # A terminal is no place for the video.
  execute_process(COMMAND ${PYTHON} -c
    "import pty, subprocess, sys\nmaster, slave = pty.openpty()\np = subprocess.run(sys.argv[1:], stdout=slave, stderr=subprocess.PIPE)\nsys.stderr.write(p.stderr.decode())\nsys.exit(p.returncode)"
    ${HOST} share desktop 0 --seconds 1 --out -
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "standard output, which is a terminal")
    fail("--out - onto a terminal: exit ${rc}\n${err}")
  endif()
endif()

if(EXISTS "${WORK}/vantrell-host-logs")
  fail("a log folder was created in the current folder")
endif()
if(EXISTS "${WORK}/bad")
  fail("a run that failed before recording left its --out folder behind")
endif()
if(NOT EMULATOR AND NOT EXISTS "${WORK}/state/vantrell-host/logs/vantrell-host.log")
  fail("list and lifecycle did not log into XDG_STATE_HOME/vantrell-host/logs")
endif()
if(failures)
  message(FATAL_ERROR "vantrell-host checks failed:${failures}")
endif()
message(STATUS "vantrell-host checks passed")
