# What a player sees of an encoded recording, read by ffprobe packet by packet
# (a file whose writer was killed has no index or durations of its own):
# prints one JSON object, {"video": STREAM, "audio": STREAM, "fileBytes": N,
# "packetBytes": N}, where STREAM is {"codec", "width", "height", "packets",
# "startMs", "endMs"} (whole milliseconds, for CMake's integer arithmetic), or
# null when the file has no such stream.
#   python3 probe_recording.py <ffprobe> <file>
import json
import os
import subprocess
import sys

ffprobe, path = sys.argv[1], sys.argv[2]
result = subprocess.run(
    [ffprobe, "-v", "error", "-show_entries",
     "stream=index,codec_type,codec_name,width,height:packet=stream_index,pts_time,duration_time,size",
     "-of", "json", path],
    capture_output=True, text=True)
if result.returncode != 0:
    sys.exit("ffprobe cannot read " + path + ": " + result.stderr)
probed = json.loads(result.stdout)
streams = {}
kinds = {}
for stream in probed.get("streams", []):
    kind = stream["codec_type"]
    if kind in ("video", "audio") and kind not in streams:
        kinds[stream["index"]] = kind
        streams[kind] = {"codec": stream["codec_name"], "width": stream.get("width", 0),
                         "height": stream.get("height", 0), "packets": 0, "start": None,
                         "end": None}
packet_bytes = 0


def number(text):
    return None if text in (None, "N/A") else float(text)


for packet in probed.get("packets", []):
    packet_bytes += int(packet.get("size", 0))
    kind = kinds.get(packet["stream_index"])
    at = number(packet.get("pts_time"))
    if kind is None or at is None:
        continue
    stream = streams[kind]
    stream["packets"] += 1
    end = at + (number(packet.get("duration_time")) or 0)
    stream["start"] = at if stream["start"] is None else min(stream["start"], at)
    stream["end"] = end if stream["end"] is None else max(stream["end"], end)
for stream in streams.values():
    stream["startMs"] = round(1000 * (stream.pop("start") or 0))
    stream["endMs"] = round(1000 * (stream.pop("end") or 0))
print(json.dumps({"video": streams.get("video"), "audio": streams.get("audio"),
                  "fileBytes": os.path.getsize(path), "packetBytes": packet_bytes}))
