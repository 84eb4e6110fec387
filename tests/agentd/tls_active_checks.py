"""The agent's active checks over TLS against openssl s_server in TLS 1.2 and 1.3: a trusted
server with a certificate or the PSK gets the item list request; every impostor server gets
no byte of it, and the agent says why it could not connect."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import tls_peers  # noqa: E402
from agent_harness import Agent  # noqa: E402
import skips  # noqa: E402

skips.need_programs(("openssl", "openssl"))

FIXTURE = None


def setUpModule():
    global FIXTURE
    FIXTURE = tls_peers.Fixture()


def tearDownModule():
    FIXTURE.remove()


class ActiveChecksOverTls(unittest.TestCase):

    def exchange(self, server_options, settings):
        """One agent whose only active-check server is s_server; returns what the server got,
        the agent's log and the server's port. The worker connects right after the start."""
        server = tls_peers.OpenSSLServer(*server_options)
        agent = Agent(["ServerActive=127.0.0.1:%d" % server.port, "RefreshActiveChecks=60", "HeartbeatFrequency=0",
                       *tls_peers.client_lines(settings)], start_agents=0)
        try:
            agent.start()
            request = server.serve(lambda data: '{"response":"success","data":[]}')
            if not request:
                agent.wait_log("Unable to connect to [127.0.0.1]:%d" % server.port)
        finally:
            server.stop()
            status = agent.stop()
            leftovers = agent.leftover_ipc()
            log = agent.log()
            agent.cleanup()
        self.assertEqual(0, status, log)
        self.assertEqual((set(), set()), leftovers)
        return request, log, server.port

    def test_trusted_servers_get_the_item_list_request(self):
        for name, server, settings in tls_peers.trusted_servers(FIXTURE):
            for version, _ in tls_peers.VERSIONS:
                with self.subTest(name, version=version):
                    request, log, _ = self.exchange(server(version), settings)
                    sent = json.loads(tls_peers.frame_data(request))
                    self.assertEqual(("active checks", "test-host"), (sent["request"], sent["host"]), log)

    def test_impostor_servers_get_nothing(self):
        for impostor in tls_peers.impostors(FIXTURE):
            for version in impostor.versions:
                with self.subTest(impostor.name, version=version):
                    request, log, port = self.exchange(impostor.server(version), impostor.client)
                    self.assertEqual(b"", request, "nothing may reach the server")
                    self.assertIn("Unable to connect to [127.0.0.1]:%d [TCP successful, cannot establish TLS to "
                                  "[[127.0.0.1]:%d]: %s" % (port, port, impostor.error), log)


if __name__ == "__main__":
    skips.main()
