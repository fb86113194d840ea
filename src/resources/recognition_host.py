# Host for the recognition model package, run as a long-lived child of the ground station.
# One request per line on stdin (JSON); replies are JSON lines on the original stdout. The package's own
# output goes to stderr so that it cannot corrupt the replies.
import importlib
import json
import os
import sys
import traceback

# A group of its own, so that the station can end the host together with whatever the package starts.
if hasattr(os, "setpgrp"):
    os.setpgrp()

# Requests and replies are UTF-8 whatever the system's code page; so is what the package prints.
sys.stdin.reconfigure(encoding="utf-8")
sys.stderr.reconfigure(encoding="utf-8", errors="backslashreplace")
replies = os.fdopen(os.dup(1), "w", encoding="utf-8")
os.dup2(2, 1)
sys.stdout = sys.stderr


def reply(**fields):
    replies.write(json.dumps(fields, ensure_ascii=False) + "\n")
    replies.flush()


def run_job(model_dir):
    previous = os.getcwd()
    try:
        os.chdir(model_dir)
        sys.path.insert(0, model_dir)
        # A failed import leaves nothing in sys.modules, so the next job tries again; a module without
        # myProcess stays loaded.
        module = sys.modules.get("run") or importlib.import_module("run")
        process = getattr(module, "myProcess")
        reply(stage="calling")
        value = process()
        reply(stage="done", is_text=isinstance(value, str), text=str(value))
    except BaseException as error:  # noqa: B902 - SystemExit inside the package must not end the host
        message = str(error) or type(error).__name__
        reply(stage="failed", message=message, trace=traceback.format_exc())
    finally:
        os.chdir(previous)
        if model_dir in sys.path:
            sys.path.remove(model_dir)


for line in sys.stdin:
    request = json.loads(line)
    run_job(request["model_dir"])
