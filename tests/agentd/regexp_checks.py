"""End-to-end tests of pattern matching in the real movrik_agentd: one pattern and one line
get one answer however often the agent has used the pattern, in passive file checks and
in active log items alike."""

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


class OneAnswerPerPattern(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="mvk_regexp_")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def lines_file(self, count):
        path = os.path.join(self.dir, "%d.txt" % count)
        with open(path, "wb") as f:
            f.write(LINE * count)
        return path

    def start(self, agent):
        self.agent = agent
        self.addCleanup(self.stop_agent)
        agent.start()

    # a clean stop that leaves no System V object, as the active check suite wants it
    stop_agent = active_checks.ActiveChecks.stop_agent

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


if __name__ == "__main__":
    skips.main()
