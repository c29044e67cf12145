# Runs the reference host end to end and checks what it writes.
#   cmake -DHOST=<program> [-DEMULATOR=<runner>] -DFFPROBE=<ffprobe> -DWORK=<folder>
#         -DLOG_LIBRARY=<file> -P check_host.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run_host expect_ok)
  execute_process(COMMAND ${EMULATOR} ${HOST} ${ARGN}
                  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(host_out "${out}${err}" PARENT_SCOPE)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "vantrell-host ${ARGN} failed (${rc}):\n${out}${err}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "vantrell-host ${ARGN} should have failed:\n${out}${err}")
  endif()
endfunction()

function(probe file entries out_var)
  execute_process(COMMAND ${FFPROBE} -v error -count_frames -show_entries ${entries}
                          -of default=noprint_wrappers=1 "${WORK}/${file}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ffprobe cannot read ${file}: ${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# list, with thumbnails and icons as PNG files.
run_host(TRUE list --thumbnails thumbs)
if(NOT host_out MATCHES "0: id 1, 1920x1080")
  message(FATAL_ERROR "list shows no desktops:\n${host_out}")
endif()
# --capture reaches the stand-in before the plug-in loads; the host names the backend.
run_host(TRUE --capture synthetic list)
if(NOT host_out MATCHES "capture backend: synthetic" OR NOT host_out MATCHES "0: id 1, 1920x1080")
  message(FATAL_ERROR "--capture synthetic is not what served:\n${host_out}")
endif()
probe(thumbs/desktop-0.png stream=width info)
if(NOT info MATCHES "width=320")
  message(FATAL_ERROR "desktop thumbnail is not a 320-wide PNG: ${info}")
endif()
probe(thumbs/window-0-icon.png stream=width info)

# share desktop: video, last frame and timeline.
run_host(TRUE share desktop 0 --seconds 2 --fps 10 --out share)
probe(share/video.y4m stream=width,height,nb_read_frames info)
if(NOT info MATCHES "width=1920" OR NOT info MATCHES "height=1080")
  message(FATAL_ERROR "video.y4m has the wrong size: ${info}")
endif()
string(REGEX MATCH "nb_read_frames=([0-9]+)" _ "${info}")
set(frames ${CMAKE_MATCH_1})
# 2 s at 10 fps; wide bounds for slow machines and the emulator's start-up.
if(frames LESS 5 OR frames GREATER 30)
  message(FATAL_ERROR "video.y4m has ${frames} frames for 2 s at 10 fps")
endif()
probe(share/last.png stream=width info)
if(NOT info MATCHES "width=1920")
  message(FATAL_ERROR "last.png does not decode as the frame: ${info}")
endif()
file(READ "${WORK}/share/timeline.txt" timeline)
if(NOT timeline MATCHES "13800834[^\n]*\\(1,1\\).*13800834[^\n]*\\(4,1\\)")
  message(FATAL_ERROR "timeline lacks (1,1) then (4,1):\n${timeline}")
endif()

# the computer's sound with the share: 48 kHz stereo, about as long as the share.
run_host(TRUE share desktop 1 --seconds 2 --audio --out audio)
probe(audio/audio.wav stream=sample_rate,channels,duration info)
string(REGEX MATCH "duration=([0-9.]+)" _ "${info}")
if(NOT info MATCHES "sample_rate=48000" OR NOT info MATCHES "channels=2" OR CMAKE_MATCH_1 LESS 0.5
   OR CMAKE_MATCH_1 GREATER 3)
  message(FATAL_ERROR "audio.wav is not 2 s of 48 kHz stereo: ${info}")
endif()
probe(audio/video.y4m stream=width info)
if(NOT info MATCHES "width=1366")
  message(FATAL_ERROR "desktop 1 is not 1366 wide: ${info}")
endif()

# a capture card with the audio plug-in pulling its sound.
run_host(TRUE capture-card card-0 --seconds 2 --audio --out card)
probe(card/video.y4m stream=width,nb_read_frames info)
if(NOT info MATCHES "width=1920")
  message(FATAL_ERROR "capture card video: ${info}")
endif()
probe(card/audio.wav stream=sample_rate,channels,duration info)
if(NOT info MATCHES "sample_rate=48000" OR NOT info MATCHES "channels=2")
  message(FATAL_ERROR "capture card sound: ${info}")
endif()

# a window, passed through as captured.
run_host(TRUE share window 1 --seconds 1 --frame-type 1 --out window)
probe(window/video.y4m stream=width info)

# Bad input: a clear message and a non-zero exit.
run_host(FALSE --plugin does-not-exist.so lifecycle)
if(NOT host_out MATCHES "plug-in not found")
  message(FATAL_ERROR "missing plug-in: ${host_out}")
endif()
run_host(FALSE --plugin "${LOG_LIBRARY}" lifecycle)
if(NOT host_out MATCHES "lacks the export ExportedInit")
  message(FATAL_ERROR "plug-in without exports: ${host_out}")
endif()
run_host(FALSE share desktop 9 --seconds 1 --out bad)
if(NOT host_out MATCHES "no desktop 9")
  message(FATAL_ERROR "unknown desktop: ${host_out}")
endif()
file(WRITE "${WORK}/a-file" "")
run_host(FALSE share window 0 --seconds 1 --out a-file/sub)
if(NOT host_out MATCHES "cannot write to the output folder")
  message(FATAL_ERROR "unwritable folder: ${host_out}")
endif()
message(STATUS "vantrell-host checks passed")
