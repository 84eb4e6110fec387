"""End-to-end tests of pattern matching in the real movrik_agentd: one pattern and one line
get one answer however often the agent has used the pattern, in passive file checks and
in active log items alike; that answer is the one PCRE2's interpreter gives, on text of
every kind; and a log template that makes nothing of a matching line sends the line."""

import ctypes
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import active_checks  # noqa: E402
import skips  # noqa: E402
from agent_harness import Agent, reply_data, request  # noqa: E402
from active_checks import FakeServer, item  # noqa: E402

# The interpreter gives up on such a line at its match limit before it reaches the "c";
# the machine code that the agent matches with finds the "c".
PATTERN = "(?:a|a)+b|c"
LINE = b"a" * 18 + b"c\n"


class AgentTest(unittest.TestCase):
    """A directory of the test's own files and one agent, stopped cleanly at the end."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mvk_regexp_")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def start(self, agent):
        self.agent = agent
        self.addCleanup(self.stop_agent)
        agent.start()

    # a clean stop that leaves no System V object, as the active check suite wants it
    stop_agent = active_checks.ActiveChecks.stop_agent

    def start_active(self, server):
        self.addCleanup(server.close)
        self.start(Agent(["ServerActive=127.0.0.1:%d" % server.port, "RefreshActiveChecks=2",
                          "BufferSend=1"]))
        return server

    def log_file(self, lines):
        """A log of the lines and its size."""
        path = os.path.join(self.dir, "lines.log")
        with open(path, "wb") as f:
            f.write(b"".join(line + b"\n" for line in lines))
        return path, sum(len(line) + 1 for line in lines)

    def wait_read_to(self, server, size):
        """The values of every item by itemid, once every item has read to the size."""
        ids = [i["itemid"] for i in server.items]

        def values():
            out = {i: [] for i in ids}
            for row in server.uploaded_values():
                out[dict(row)["itemid"]].append(dict(row))
            return out

        done = lambda: all(v and v[-1].get("lastlogsize") == size for v in values().values())  # noqa: E731
        self.assertTrue(server.wait_for(done, timeout=60), self.agent.log())
        return values()


class OneAnswerPerPattern(AgentTest):
    def lines_file(self, count):
        path = os.path.join(self.dir, "%d.txt" % count)
        with open(path, "wb") as f:
            f.write(LINE * count)
        return path

    def test_file_checks_answer_alike_however_long_the_file(self):
        # one listener answers every request, so its one cached pattern sees them all
        self.start(Agent(start_agents=1))
        short, long = self.lines_file(32), self.lines_file(33)
        keys = [("vfs.file.regmatch[%s,\"%s\"]", b"1"), ("vfs.file.regexp[%s,\"%s\",,,,\\0]", b"c")]
        want, got = [], []
        for path in (short, long, short, long, short):
            for key, value in keys:
                key = key % (path, PATTERN)
                want.append((key, value))
                got.append((key, reply_data(request(self.agent.port, key))))
        self.assertEqual(want, got)

    def test_log_count_counts_every_equal_line(self):
        server = FakeServer()
        self.addCleanup(server.close)
        self.start(Agent(["ServerActive=127.0.0.1:%d" % server.port, "RefreshActiveChecks=2",
                          "BufferSend=1"]))
        path = self.lines_file(40)
        server.items = [item(1, "log.count[%s,\"%s\",,10000]" % (path, PATTERN)),
                        item(2, "log[%s,\"%s\",,1000]" % (path, PATTERN))]

        def values(itemid):
            return [dict(r) for r in server.uploaded_values() if dict(r)["itemid"] == itemid]

        size = len(LINE) * 40
        # both items have read to the end of the file
        done = lambda: values(1) and values(2) and values(2)[-1]["lastlogsize"] == size  # noqa: E731
        self.assertTrue(server.wait_for(done), self.agent.log())
        self.assertEqual(("40", size), (values(1)[0]["value"], values(1)[0]["lastlogsize"]))
        self.assertEqual([("a" * 18 + "c", len(LINE) * n) for n in range(1, 41)],
                         [(v["value"], v["lastlogsize"]) for v in values(2)])
        self.assertNotIn("regexp runtime error", self.agent.log())

    def test_log_items_take_patterns_that_call_their_own_groups(self):
        # without a template the log items ask for no captures, which such a pattern needs
        server = FakeServer()
        self.addCleanup(server.close)
        self.start(Agent(["ServerActive=127.0.0.1:%d" % server.port, "RefreshActiveChecks=2",
                          "BufferSend=1"]))
        path = os.path.join(self.dir, "calls.log")
        lines = [b"aabb", b"abb", b"ab", b"xaaabbb", b"aaabbb"]
        with open(path, "wb") as f:
            f.write(b"".join(line + b"\n" for line in lines))
        size = sum(len(line) + 1 for line in lines)
        patterns = ["^(a(?1)?b)$", "^(?<p>a(?&p)?b)$", "^(?P<p>a(?P>p)?b)$"]
        server.items = [item(1, "log.count[%s,\"%s\",,10000]" % (path, patterns[0]))]
        for n, pattern in enumerate(patterns):
            server.items.append(item(10 + n, "log[%s,\"%s\",,1000]" % (path, pattern)))
            server.items.append(item(20 + n, "logrt[%s,\"%s\",,1000]" % (path, pattern)))
        ids = [i["itemid"] for i in server.items]

        def values(itemid):
            return [dict(r) for r in server.uploaded_values() if dict(r)["itemid"] == itemid]

        done = lambda: all(values(i) and values(i)[-1].get("lastlogsize") == size for i in ids)  # noqa: E731
        self.assertTrue(server.wait_for(done), self.agent.log())
        self.assertEqual("3", values(1)[0]["value"])
        for i in ids[1:]:
            self.assertEqual(["aabb", "ab", "aaabbb"], [v["value"] for v in values(i)], i)
        self.assertNotIn("non-existent subpattern", self.agent.log())


class Interpreter:
    """PCRE2's interpreter through the library itself, compiled as the agent compiles every
    pattern (UTF, invalid UTF allowed, multi-line): the reference for the agent's answers."""

    OPTIONS = 0x400 | 0x80000 | 0x4000000  # MULTILINE, UTF, MATCH_INVALID_UTF
    MATCH = 0x40000000 | 0x2000  # NO_UTF_CHECK, NO_JIT

    def __init__(self):
        lib = ctypes.CDLL("libpcre2-8.so.0")
        self.compile = lib.pcre2_compile_8
        self.compile.restype = ctypes.c_void_p
        self.compile.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32,
                                 ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p]
        self.match = lib.pcre2_match_8
        self.match.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_size_t,
                               ctypes.c_uint32, ctypes.c_void_p, ctypes.c_void_p]
        self.data_create = lib.pcre2_match_data_create_8
        self.data_create.restype = ctypes.c_void_p
        self.data_create.argtypes = [ctypes.c_uint32, ctypes.c_void_p]
        self.ovector = lib.pcre2_get_ovector_pointer_8
        self.ovector.restype = ctypes.POINTER(ctypes.c_size_t)
        self.ovector.argtypes = [ctypes.c_void_p]
        self.code_free = lib.pcre2_code_free_8
        self.code_free.argtypes = [ctypes.c_void_p]
        self.data_free = lib.pcre2_match_data_free_8
        self.data_free.argtypes = [ctypes.c_void_p]

    def matched(self, pattern, subject):
        """The bytes of the first match in the subject, or None."""
        error, offset = ctypes.c_int(), ctypes.c_size_t()
        code = self.compile(pattern, len(pattern), self.OPTIONS, ctypes.byref(error), ctypes.byref(offset), None)
        assert code, pattern
        data = self.data_create(1, None)
        try:
            if self.match(code, subject, len(subject), 0, self.MATCH, data, None) < 0:
                return None
            ovector = self.ovector(data)
            return subject[ovector[0]:ovector[1]]
        finally:
            self.data_free(data)
            self.code_free(code)


# escapes bare and in classes, negated classes, and patterns such lines are searched with
PATTERNS = [
    r"\S", r"\W", r"\D", r"\s", r"\w", r"\d", r"\b", r"\B", r"\h", r"\v",
    r"[\S]", r"[\W]", r"[\D]", r"[\s]", r"[\w]", r"[\d]", r"[\h]", r"[\v]",
    r"[^\s]", r"[^\w]", r"[^\d]", r"[^a]", "[^ж]", r"[[:^alpha:]]", r"[^[:alpha:]]",
    r"кир\S", r"^\S+ца", r"\S+$", r"\W+", r"\D+", r"\w\W", r"\S\s\S",
    r"(?i)\W", r"\b\w+\b", r"\B\S", r"\S{3}", r"\D\d", r"x\z",
]
# ASCII, Cyrillic, CJK, 4-byte characters, blanks beyond ASCII and invalid UTF-8
LINES = [
    b"plain ascii, 42 words_here x",
    "кириллица end".encode(),
    "ёжик x".encode(),
    "中文字 ok".encode(),
    "\U0001f600\U0001d11e x".encode(),
    "é1_ж 9".encode(),
    "a\tб\u00a0в x\u2028y".encode(),
    # not at the start, where the file checks would read it as a byte-order mark
    b"x \xff\xfe x",
    b"x\xe2\x82",
    b"a\x80b",
    b"\x80z",
    b"\xd0\xba\xd0\xb8\xd1\x80\xd0",
    b"ab\xc0\xafcd",
    b"\xed\xa0\x80 s",
    b"\xf4\x90\x80\x80y x",
]


class ExpressionServer(FakeServer):
    """A fake server that also hands out global regular expressions."""

    def __init__(self, expressions):
        self.expressions = expressions
        super().__init__()

    def reply_for(self, request):
        reply = super().reply_for(request)
        if request.get("request") == "active checks":
            parsed = json.loads(reply)
            parsed["regexp"] = self.expressions
            reply = json.dumps(parsed, ensure_ascii=False).encode()
        return reply


class InterpreterAnswers(AgentTest):
    """The agent's answer for a pattern and a line is the interpreter's, whatever the
    library's machine code makes of characters beyond ASCII and of invalid UTF-8."""

    def setUp(self):
        super().setUp()
        self.interpreter = Interpreter()

    def test_file_checks(self):
        self.start(Agent(start_agents=1))
        paths = []
        for n, line in enumerate(LINES):
            paths.append(os.path.join(self.dir, "%d.txt" % n))
            with open(paths[-1], "wb") as f:
                f.write(line + b"\n")
        want, got = [], []
        for pattern in PATTERNS:
            for path, line in zip(paths, LINES):
                found = self.interpreter.matched(pattern.encode(), line)
                regmatch = 'vfs.file.regmatch[%s,"%s"]' % (path, pattern)
                regexp = 'vfs.file.regexp[%s,"%s",,,,"[\\0]"]' % (path, pattern)
                want.append((regmatch, line, b"0" if found is None else b"1"))
                want.append((regexp, line, b"" if found is None else b"[" + found + b"]"))
                got.append((regmatch, line, reply_data(request(self.agent.port, regmatch))))
                got.append((regexp, line, reply_data(request(self.agent.port, regexp))))
        self.assertEqual([w for w, g in zip(want, got) if w != g], [g for w, g in zip(want, got) if w != g])

    def test_log_items_and_global_expressions(self):
        expressions = [{"name": "e%d" % n, "expression": pattern, "expression_type": 3, "exp_delimiter": ",",
                        "case_sensitive": 1} for n, pattern in enumerate(PATTERNS)]
        server = self.start_active(ExpressionServer(expressions))
        path, size = self.log_file(LINES)
        for n, pattern in enumerate(PATTERNS):
            server.items += [item(1000 + n, 'log[%s,"%s",,1000,,"[\\0]"]' % (path, pattern)),
                             item(2000 + n, 'log.count[%s,"%s",,10000]' % (path, pattern)),
                             item(3000 + n, 'log[%s,"@e%d",,1000,,"[\\0]"]' % (path, n))]
        values = self.wait_read_to(server, size)
        sent = lambda itemid: [v["value"] for v in values[itemid] if "value" in v]  # noqa: E731
        want, got = [], []
        for n, pattern in enumerate(PATTERNS):
            found = [self.interpreter.matched(pattern.encode(), line) for line in LINES]
            lines = ["[%s]" % m.decode() for m in found if m is not None]
            want += [(pattern, "log", lines), (pattern, "log.count", [str(len(lines))]), (pattern, "@", lines)]
            got += [(pattern, "log", sent(1000 + n)), (pattern, "log.count", sent(2000 + n)[:1]),
                    (pattern, "@", sent(3000 + n))]
        self.assertEqual([w for w, g in zip(want, got) if w != g], [g for w, g in zip(want, got) if w != g])
        self.assertNotIn("regexp runtime error", self.agent.log())


class EmptyTemplateOutput(AgentTest):
    """A log item whose template makes nothing of a matching line sends the whole line."""

    def test_log_items_send_the_line_where_the_template_made_nothing(self):
        server = self.start_active(FakeServer())
        path, size = self.log_file([b"z", b"5", b"7z", b"xz"])
        cases = {
            # a group that took no part, a group that does not exist, one that matched nothing
            1: ("log[%s,(\\d)?z,,,all,\\1]", ["z", "7", "xz"]),
            2: ("log[%s,^(\\d)$,,,all,\\9]", ["5"]),
            3: ("logrt[%s,x?(a*)z,,,all,\\1]", ["z", "7z", "xz"]),
            # text around an empty group is kept
            4: ("log[%s,(\\d)?z,,,all,<\\1>]", ["<>", "<7>", "<>"]),
        }
        server.items = [item(i, key % path) for i, (key, _) in cases.items()]
        values = self.wait_read_to(server, size)
        self.assertEqual({i: sent for i, (_, sent) in cases.items()},
                         {i: [v["value"] for v in values[i] if "value" in v] for i in cases})


if __name__ == "__main__":
    skips.main()
