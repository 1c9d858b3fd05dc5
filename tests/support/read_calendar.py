"""Prints an iCalendar file as JSON, read back with Debian's python3-icalendar as calendar
programs read it, and with the file's own bytes checked against the format's line rules.

{"crlf": every line ends with CRLF, "max_octets": the longest physical line without its CRLF,
 "utf8": the bytes are UTF-8, "split_utf8": a fold falls inside a UTF-8 sequence,
 "prodid", "version", "events": [{"uid", "summary", "description", "location", "dtstart",
 "dtstart_floating", "dtend", "dtstamp", "dtstamp_utc", "alarms": [{"action", "trigger_seconds",
 "description"}]}]}
"""
import json
import sys

from icalendar import Calendar


def line_checks(data):
    lines = data.split(b"\r\n")
    crlf = data.endswith(b"\r\n") and all(b"\r" not in l and b"\n" not in l for l in lines)
    if lines and lines[-1] == b"":
        lines = lines[:-1]
    # A continuation line that starts (after its space) with a UTF-8 continuation byte was cut
    # inside a character.
    split = any(l.startswith(b" ") and len(l) > 1 and (l[1] & 0xC0) == 0x80 for l in lines)
    return crlf, max((len(l) for l in lines), default=0), split


def text(component, name):
    value = component.get(name)
    return None if value is None else str(value)


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    crlf, max_octets, split = line_checks(data)
    try:
        data.decode("utf-8")
        utf8 = True
    except UnicodeDecodeError:
        utf8 = False
    calendar = Calendar.from_ical(data)
    events = []
    for event in calendar.walk("VEVENT"):
        start = event.decoded("dtstart")
        stamp = event.decoded("dtstamp")
        end = event.decoded("dtend") if event.get("dtend") is not None else None
        alarms = []
        for alarm in event.walk("VALARM"):
            trigger = alarm.decoded("trigger")
            alarms.append({
                "action": text(alarm, "action"),
                "trigger_seconds": trigger.total_seconds(),
                "description": text(alarm, "description"),
            })
        events.append({
            "uid": text(event, "uid"),
            "summary": text(event, "summary"),
            "description": text(event, "description"),
            "location": text(event, "location"),
            "dtstart": start.isoformat(),
            "dtstart_floating": start.tzinfo is None,
            "dtend": end.isoformat() if end is not None else None,
            "dtstamp": stamp.isoformat(),
            "dtstamp_utc": stamp.tzinfo is not None and stamp.utcoffset().total_seconds() == 0,
            "alarms": alarms,
        })
    print(json.dumps({
        "crlf": crlf,
        "max_octets": max_octets,
        "utf8": utf8,
        "split_utf8": split,
        "prodid": text(calendar, "prodid"),
        "version": text(calendar, "version"),
        "events": events,
    }))


if __name__ == "__main__":
    main()
