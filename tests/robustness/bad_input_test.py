"""Bad input through the driver: lines that are not requests, 10 MB strings, JSON nested 100,000 levels
deep, invalid UTF-8, NUL bytes and numbers beyond a double in every text argument of the record
commands. Each request gets one answer (an error, or a stored value that reads back byte for byte),
the driver never crashes or hangs, and the database stays sound.

usage: bad_input_test.py BUILD_DIR"""
import json
import os
import sys
import tempfile

from harness import Driver, Failure, change_log_faults, check, integrity, open_db, run_main, soak

HUGE = 10 * 1024 * 1024
DEPTH = 100_000

# Each record kind: create command, update command, get command, a valid input, its text fields.
RECORDS = [
    ("create_contact", "update_contact", "get_contact",
     {"first_name": "Ann", "last_name": "Lee"}, ["first_name", "last_name", "email", "phone", "job_title", "city"]),
    ("create_company", "update_company", "get_company",
     {"name": "Acme"}, ["name", "domain", "industry", "size", "address", "city"]),
    ("create_deal", "update_deal", "get_deal",
     {"name": "Big"}, ["name", "stage", "currency", "close_date", "description"]),
    ("create_task", "update_task", "get_task",
     {"title": "Call"}, ["title", "description", "status", "priority", "due_date", "entity_type", "entity_id"]),
    ("create_note", "update_note", "get_note",
     {"body": "Hello"}, ["title", "body", "entity_type", "entity_id"]),
    ("create_event", "update_event", "get_event",
     {"title": "Meet", "start_time": "2024-01-02 10:00:00", "end_time": "2024-01-02 11:00:00"},
     ["title", "description", "start_time", "end_time", "location", "entity_type", "entity_id"]),
]

# Texts that must be stored and read back exactly (D11: byte lengths, embedded NUL survives).
STORED_TEXTS = {
    "nul": "a\u0000b\u0000",
    "controls": "\u0001\u001f\u007f\t\r\n",
    "non-ascii": "Zo\u00eb \u65e5\u672c \U0001F600",
    "quotes": "\"'\\%_*",
    "fts": "\"unbalanced NEAR( -x o'brien",
}


def raw_request(rid, cmd, args_text):
    return b'{"id":%d,"cmd":"%s","args":%s}' % (rid, cmd.encode(), args_text)


def expect_answer(driver, rid, what):
    answer = driver.wait(rid)
    check(isinstance(answer.get("ok"), bool), f"{what}: answer without ok: {str(answer)[:200]}")
    if not answer["ok"]:
        check(isinstance(answer.get("error"), str) and answer["error"], f"{what}: error answer without a text")
    return answer


def malformed_lines(driver):
    """Lines that are not requests get an answer with id null (or their own id) and the driver goes on."""
    lines = [
        b"", b"not json", b"{", b"[1,2", b'{"id":1,"cmd":', b"\x00\x01\x02", b"\xff\xfe{}", b"[]", b"42", b'"text"',
        b"null", b'{"id":7}', b'{"id":8,"cmd":5}', b'{"id":9,"cmd":"create_contact","args":[1,2,3]}',
        b'{"id":10,"cmd":"create_contact","args":"x"}', b'{"id":11,"cmd":"no_such_command_at_all"}',
        b'{"id":12,"cmd":"get_contact","args":{"id":"\xc3\x28"}}',  # invalid UTF-8 inside a string
        b'{"id":13,"cmd":"get_contact","args":{"id":"a\x00b"}}',  # a raw NUL inside a string
        b'{"id":14,"cmd":"get_contact","args":{"id":"\\ud800"}}',  # a lone surrogate escape
        b'{"id":15,"cmd":"list_contacts","args":{"limit":1e400}}',
        b'{"id":16,"cmd":"list_contacts","args":{"limit":18446744073709551616}}',
        b'{"id":17,"asset":5}',
        b'{"id":18,"cmd":"check_has_user","cmd":"logout"}',
    ]
    # Lines are served in order, one answer each; ids that cannot be read come back as null.
    for line in lines:
        driver.send_line(line)
        answer = driver.next_answer()
        check(answer.get("ok") is False, f"malformed line {line[:40]!r} was served: {str(answer)[:200]}")
    # An id that is neither a number nor a string comes back as null; the request is still served.
    for line in [b'{"id":[1],"cmd":"check_has_user"}', b'{"id":{"a":1},"cmd":"check_has_user"}']:
        driver.send_line(line)
        answer = driver.next_answer()
        check(answer.get("id") is None and answer.get("ok") is True, f"{line!r}: {answer}")
    check(driver.alive(), "the driver ended on a malformed line")
    check(driver.value("check_has_user") in (True, False), "check_has_user after malformed lines")


def nested(depth, inner=b"1"):
    return b"[" * depth + inner + b"]" * depth


def deep_nesting(driver):
    """JSON nested 100,000 levels as the whole arguments, as `data` and as one field of `data`."""
    for cmd, args_text in [
        ("create_contact", nested(DEPTH)),
        ("create_contact", b'{"data":' + nested(DEPTH) + b',"userId":"u"}'),
        ("create_contact", b'{"data":{"first_name":' + nested(DEPTH) + b',"last_name":"x"},"userId":"u"}'),
        ("create_contact", b'{"data":{"first_name":"a","last_name":"b","notes":' + nested(DEPTH, b'{}') + b'},"userId":"u"}'),
        ("list_contacts", b'{"search":' + b'{"a":' * DEPTH + b'1' + b'}' * DEPTH + b'}'),
        ("create_deal", b'{"data":{"name":"d","amount":' + nested(DEPTH) + b'},"userId":"u"}'),
    ]:
        rid = driver.next_id
        driver.next_id += 1
        driver.send_line(raw_request(rid, cmd, args_text))
        answer = expect_answer(driver, rid, f"{cmd} nested {DEPTH} levels")
        check(not answer["ok"], f"{cmd} nested {DEPTH} levels was accepted")
    # Nesting with no request around it at all.
    driver.send_line(nested(DEPTH))
    answer = driver.wait(None)
    check(not answer["ok"], "a bare nested array was taken as a request")


def text_arguments(driver, user_id, huge_fields):
    """Every text field of every record kind, and the ids, with each bad and each odd text."""
    stored = 0
    for create, update, get, base, fields in RECORDS:
        made = driver.value(create, {"data": base, "userId": user_id})
        rid = made["id"]
        for field in fields:
            cases = dict(STORED_TEXTS)
            if (create, field) in huge_fields:
                cases["10 MB"] = "x" * (HUGE - 7) + "\u0000end\u00e9"
            for label, text in cases.items():
                data = dict(base)
                data[field] = text
                for cmd, args in [(create, {"data": data, "userId": user_id}),
                                  (update, {"id": rid, "data": data, "userId": user_id})]:
                    answer = expect_answer(driver, driver.send(cmd, args), f"{cmd} {field} {label}")
                    if not answer["ok"]:
                        continue  # an error is a fine answer; nothing may have been half-written
                    check(answer["value"][field] == text, f"{cmd} {field} {label}: answered value differs")
                    again = driver.value(get, {"id": answer["value"]["id"]})
                    check(again[field] == text, f"{cmd} {field} {label}: stored value reads back different")
                    stored += 1
            # Invalid UTF-8 cannot be a JSON string: the whole line is refused and nothing is written.
            rid_bad = driver.next_id
            driver.next_id += 1
            data_text = json.dumps(base).encode()[:-1] + b',"%s":"bad \xed\xa0\x80 \xff"}' % field.encode()
            driver.send_line(raw_request(rid_bad, update, b'{"id":"%s","data":%s,"userId":"%s"}' % (
                rid.encode(), data_text, user_id.encode())))
            # The line does not parse, so its id cannot be read and the answer's id is null.
            answer = driver.next_answer()
            check(answer["id"] is None and not answer["ok"], f"{update} {field}: invalid UTF-8 was accepted")
        # The id and user arguments with odd texts: an error or an answer, never a crash.
        for label, text in STORED_TEXTS.items():
            for cmd, args in [(get, {"id": text}), (update, {"id": text, "data": base, "userId": user_id}),
                              (create, {"data": base, "userId": text}),
                              ("delete_" + get[4:], {"id": text, "userId": user_id})]:
                expect_answer(driver, driver.send(cmd, args), f"{cmd} with {label} id")
    # Lists and search over all of it.
    for cmd, args in [("list_contacts", {"search": "\u0000"}), ("global_search", {"query": "x" * 100000}),
                      ("global_search", {"query": "\u0000\"*"}), ("list_activities", {"entityId": "\u0000"}),
                      ("list_events", {"start": "\u0000", "end": "\uffff"}), ("get_unsynced_ops", {"limit": -1})]:
        expect_answer(driver, driver.send(cmd, args), cmd)
    return stored


def huge_lines(driver, user_id):
    """A 10 MB text in the command name, in an unread key, as the user id and as a search."""
    big = "y" * HUGE
    for cmd, args in [(big, {}), ("create_contact", {"data": {"first_name": "a", "last_name": "b"}, "userId": user_id,
                                                       "unread": big}),
                      ("create_contact", {"data": {"first_name": "a", "last_name": "b"}, "userId": big}),
                      ("list_contacts", {"search": big}), ("global_search", {"query": big})]:
        expect_answer(driver, driver.send(cmd, args), f"{cmd[:20]} with 10 MB")


def main():
    build_dir = sys.argv[1]
    # Short form: a 10 MB text in the indexed name of a contact and in a note's body; the soak puts one in
    # every text field of every kind.
    huge_fields = {("create_contact", "first_name"), ("create_note", "body")}
    if soak():
        huge_fields = {(r[0], f) for r in RECORDS for f in r[4]}
    with tempfile.TemporaryDirectory(prefix="tovrell-bad-input-") as home:
        driver = Driver(build_dir, home).start()
        try:
            malformed_lines(driver)
            deep_nesting(driver)
            session = driver.value("signup", {"username": "ann", "password": "secret-pw", "displayName": "Ann"})
            user_id = session["user_id"]
            huge_lines(driver, user_id)
            stored = text_arguments(driver, user_id, huge_fields)
            check(driver.value("check_has_user") is True, "the driver lost its user")
            driver.stop()
        except Failure:
            driver.kill()
            raise
        conn = open_db(driver.db_path)
        check(integrity(conn) == ["ok"], f"integrity check: {integrity(conn)}")
        faults = change_log_faults(conn)
        check(not faults, "change log: " + "; ".join(faults[:5]))
        conn.close()
    print(f"bad input: every request answered, {stored} odd texts stored and read back exactly")


if __name__ == "__main__":
    run_main(main)
