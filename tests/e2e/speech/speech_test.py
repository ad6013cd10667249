#!/usr/bin/python3
"""The panel speaks: the desktop bridge in the real shell, down to the spd-say command line.

Run inside tools/e2e-env --display --keyring --platform; arguments: the shell binary, the
configured desktop bridge block, and a scenario (speak, untrusted, twice, unavailable).
The main window opens tests/fixtures/pages/speech/bridge.html?case=<scenario>; the speech
stand-ins (tests/fixtures/speech) sit first on the shell's search path and record every call.
"""

import os
import shutil
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from tovik_e2e import (Platform, Shell, case, check, check_equal, finish, scratch,  # noqa: E402
                       settings, speech_records, wait_until)

STAND_INS = os.path.join(ROOT, "tests", "fixtures", "speech")

PROBE = ("which", ["spd-say"])
CANCEL = ("spd-say", ["-C"])

# What each speak row of bridge.js must become on spd-say's command line (None: nothing runs).
SPOKEN = {
    "padded": ["-r", "50", "-l", "en", "--", "Hello world"],
    "thousand": ["-r", "0", "-l", "fa", "--", "x" * 399],
    "dash-empty-lang-string-rate": ["-r", "0", "-l", "", "--", "-n dash"],
    "number-lang-rate-2": ["-r", "100", "-l", "fa", "--", "fast"],
    "underscore-small-rate": ["-r", "-90", "-l", "zh", "--", "slow"],
    "surrogate-at-cut": ["-r", "0", "-l", "fa", "--", "a" * 399],
    "nan-null": ["-r", "0", "-l", "fa", "--", "nan"],
    "persian": ["-r", "-13", "-l", "fa", "--", "\u06af\u0632\u0627\u0631\u0634 \u0645\u0645\u06cc\u0632\u06cc"],
    "rate-above-2": ["-r", "0", "-l", "de", "--", "over"],
    "blank": None,
    "not-a-string": None,
}


def stand_in_folder(name, with_speech):
    folder = scratch(f"speech-bin-{name}")
    os.makedirs(folder, exist_ok=True)
    for program in ["which"] + (["spd-say"] if with_speech else []):
        shutil.copy2(os.path.join(STAND_INS, program), os.path.join(folder, program))
    return folder


def run_shell(binary, scenario, with_speech=True, fragment=""):
    s = settings()
    platform = Platform()
    platform.reset()
    folder = stand_in_folder(scenario, with_speech)
    query = urllib.parse.urlencode({"case": scenario, "domain": s["platform_domain"],
                                    "host": s["platform_host"]})
    address = f"https://{s['platform_host']}/test/speech/bridge.html?{query}"
    if fragment:
        address += "#" + urllib.parse.quote(fragment, safe="")
    env = {"PATH": folder + ":" + os.environ.get("PATH", ""), "TOVIK_SHARED_SIGNIN": "0"}
    shell = Shell(binary, args=[address], env=env, unset=["TOVIK_SPEECH_LOG"],
                  name=f"shell-{scenario}")
    return platform, shell, os.path.join(folder, "calls.log")


def records_once_spoken(log, count):
    """The stand-ins' record once it holds `count` calls, read while the shell runs: the page
    cannot tell when its last call has reached the shell, and the shell waits for its probes
    and stops but not for a speech, whose own record may come after the shell has answered."""
    wait_until(lambda: len(speech_records(log)) >= count, 30)
    return speech_records(log)


def check_loaded(platform):
    load = platform.wait_report("bridge-load", timeout=60)["data"]
    check_equal(load["desktop"], True, "__TOVIK_DESKTOP__ at load")
    check_equal(load["installed"], True, "__TOVIK_DESKTOP_BRIDGE_INSTALLED__ at load")
    check_equal(load["shell"], "object", "typeof __TOVIK_SHELL__")


def speak(binary):
    platform, shell, log = run_shell(binary, "speak")
    with shell:
        check_loaded(platform)
        pong = platform.wait_report("pong", timeout=60)["data"]
        case("a ping is answered with a pong to the page itself")
        check_equal(pong["answered"], True, "pong arrived")
        check_equal(pong["origins"], [f"https://{settings()['platform_host']}"], "pong senders")
        done = platform.wait_report("speak-done", timeout=120)["data"]
        want = [PROBE]
        for row in done["rows"]:
            if SPOKEN[row] is not None:
                want += [PROBE, CANCEL, ("spd-say", SPOKEN[row])]
        want += [PROBE, CANCEL]
        got = records_once_spoken(log, len(want))
    case("the stand-ins saw one probe for the ping, then probe, stop, speak per row, then stop")
    check_equal(len(got), len(want), "number of calls")
    # The speaking process is not waited for, so its record may come after later calls' ones;
    # the waited-for calls and the speeches each keep their order, and no speech precedes its stop.
    is_speech = lambda call: call[0] == "spd-say" and call[1] != ["-C"]  # noqa: E731
    check_equal([c for c in got if not is_speech(c)], [c for c in want if not is_speech(c)],
                "probes and stops")
    check_equal([c for c in got if is_speech(c)], [c for c in want if is_speech(c)], "speeches")
    stops_before = [got[:i].count(CANCEL) for i, c in enumerate(got) if is_speech(c)]
    check(all(n >= k + 1 for k, n in enumerate(stops_before)),
          f"each speech follows its own stop: stops before each speech {stops_before}")
    check_equal(done["pongs"], 1, "pongs in the page")


def untrusted(binary):
    platform, shell, log = run_shell(binary, "untrusted")
    with shell:
        check_loaded(platform)
        quiet = platform.wait_report("untrusted-quiet", timeout=90)["data"]
        case("frames of look-alike hosts and an opaque origin are ignored without a probe")
        check_equal(quiet["all"], True, "every foreign frame posted")
        check_equal(speech_records(log), [], "calls after the foreign frames")
        check_equal(quiet["pongs"], 0, "pongs seen by the page")
        done = platform.wait_report("untrusted-done", timeout=120)["data"]
        # The frame reports its pong on its own way to the platform, perhaps after the page.
        platform.wait_report("frame-pong", timeout=30)
        frame_pongs = [r["data"] for r in platform.reports("frame-pong")]
    s = settings()
    case("a frame of a platform subdomain gets its pong, addressed to its own origin")
    check_equal(speech_records(log), [PROBE], "calls after the subdomain's ping")
    check_equal(frame_pongs, [{"id": "subdomain", "origin": f"https://other.{s['platform_domain']}",
                               "from": f"https://{s['platform_host']}"}], "pongs the frames got")
    check_equal(done["pongs"], [], "pongs the top page got")


def twice(binary, bridge_block):
    with open(bridge_block, encoding="utf-8") as f:
        block = f.read()
    platform, shell, log = run_shell(binary, "twice", fragment=block)
    with shell:
        check_loaded(platform)
        done = platform.wait_report("twice-done", timeout=90)["data"]
        want = [PROBE, PROBE, CANCEL, ("spd-say", ["-r", "0", "-l", "fa", "--", "once"])]
        got = records_once_spoken(log, len(want))
    case("the block run again in the same page changes nothing and adds no listener")
    check_equal(done["threw"], None, "second run threw")
    check_equal(done["before"], {"desktop": True, "installed": True}, "flags before")
    check_equal(done["desktop"], "left alone", "__TOVIK_DESKTOP__ after the second run")
    check_equal(done["pongs"], 1, "pongs for one ping")
    check_equal(got, want, "calls for one ping and one speak")


def unavailable(binary):
    platform, shell, log = run_shell(binary, "unavailable", with_speech=False)
    with shell:
        check_loaded(platform)
        done = platform.wait_report("unavailable-done", timeout=90)["data"]
    case("without spd-say a ping gets no pong and speak and stop run nothing")
    check_equal(done["pongs"], 0, "pongs")
    check_equal(speech_records(log), [PROBE], "calls")


def main():
    binary, bridge_block, scenario = sys.argv[1:4]
    runs = {"speak": lambda: speak(binary), "untrusted": lambda: untrusted(binary),
            "twice": lambda: twice(binary, bridge_block), "unavailable": lambda: unavailable(binary)}
    runs[scenario]()
    errors = [r["data"] for r in Platform().reports("bridge-error")]
    check_equal(errors, [], "scenario errors in the page")
    finish()


if __name__ == "__main__":
    main()
