/* Test-only TLS helpers: a certificate and key fixture made with the openssl tool in a
 * temporary directory, code run in a forked child that reports its log lines and a
 * result text, and real TLS peers (openssl and GnuTLS tools) run as child processes. */
#ifndef MVK_TESTS_SUPPORT_TLS_FIXTURE_H
#define MVK_TESTS_SUPPORT_TLS_FIXTURE_H

#include "common/common.h"
#include "tests/support/socket_pair.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace mvk_test
{
/* a CA with a server, a client and a revoked certificate and its CRL, a second CA that
 * nobody trusts with one certificate, and PSK files */
static const char tls_fixture_script[] = R"SH(set -e
cd "$1"
cat > ca.cnf <<'CNF'
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = .
database = index.txt
new_certs_dir = .
serial = serial
crlnumber = crlnumber
default_md = sha256
default_days = 30
default_crl_days = 30
policy = any_policy
unique_subject = no
preserve = yes
copy_extensions = copy
[ any_policy ]
organizationName = optional
organizationalUnitName = optional
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ leaf ]
basicConstraints = CA:FALSE
subjectAltName = IP:127.0.0.1,DNS:localhost
CNF
: > index.txt
echo 1000 > serial
echo 1000 > crlnumber
q="-batch -config ca.cnf"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 -utf8 -subj "/O=Movrik/CN=Movrik Test CA" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout other_ca.key -out other_ca.crt -days 30 -subj "/CN=Other CA" 2>/dev/null
leaf() {
	openssl req -new -newkey rsa:2048 -nodes -keyout $1.key -out $1.csr -utf8 -subj "$2" -config ca.cnf 2>/dev/null
	openssl ca $q -utf8 -in $1.csr -out $1.crt -cert $3.crt -keyfile $3.key -extensions leaf -notext 2>/dev/null
}
leaf server "/O=Movrik/OU=Überwachung/CN=server" ca
leaf client "/O=Movrik/CN=agent client" ca
leaf revoked "/O=Movrik/CN=revoked" ca
leaf stranger "/CN=stranger" other_ca
openssl ca $q -revoke revoked.crt -cert ca.crt -keyfile ca.key 2>/dev/null
openssl ca $q -gencrl -out crl.pem -cert ca.crt -keyfile ca.key 2>/dev/null
: > empty.crl
printf '%s\n' 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef > psk.key
printf '%s\n' fedcba9876543210fedcba9876543210 > wrong_psk.key
)SH";

#define MVK_TEST_PSK "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
#define MVK_TEST_SERVER_SUBJECT                                                                              \
	"CN=server,OU=\xc3\x9c"                                                                              \
	"berwachung,O=Movrik"
#define MVK_TEST_CLIENT_SUBJECT "CN=agent client,O=Movrik"
#define MVK_TEST_CA_SUBJECT "CN=Movrik Test CA,O=Movrik"

inline std::string make_temp_dir(const char *stem)
{
	std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
	std::vector<char> buf(pattern.begin(), pattern.end());

	buf.push_back('\0');

	if (NULL == mkdtemp(buf.data()))
		return "";

	return buf.data();
}

inline void remove_dir(const std::string &dir)
{
	if (!dir.empty())
		(void) !system(("rm -rf '" + dir + "'").c_str());
}

/* builds the fixture; empty on failure */
inline std::string tls_fixture_create()
{
	std::string dir = make_temp_dir("movrik-tls");
	std::string script = dir + "/fixture.sh";
	FILE *f;

	if (dir.empty() || NULL == (f = fopen(script.c_str(), "w")))
		return "";

	fputs(tls_fixture_script, f);
	fclose(f);

	if (0 != system(("sh '" + script + "' '" + dir + "'").c_str()))
	{
		remove_dir(dir);
		return "";
	}

	return dir;
}

/* A test suite sharing one fixture directory: built before the suite's first test, removed
 * after its last; a test fails at once when the fixture could not be built. */
class tls_fixture_suite : public ::testing::Test
{
      public:
	static inline std::string dir;

	static void SetUpTestSuite()
	{
		dir = tls_fixture_create();
	}

	static void TearDownTestSuite()
	{
		remove_dir(dir);
	}

	void SetUp() override
	{
		ASSERT_FALSE(dir.empty()) << "cannot build the certificate fixture";
	}

	static std::string file(const char *name)
	{
		return dir + "/" + name;
	}
};

inline void write_file(const std::string &path, const std::string &content)
{
	FILE *f = fopen(path.c_str(), "w");

	if (NULL != f)
	{
		fwrite(content.data(), 1, content.size(), f);
		fclose(f);
	}
}

inline std::string read_file(const std::string &path)
{
	std::string text;
	char buf[4096];
	size_t n;
	FILE *f = fopen(path.c_str(), "r");

	if (NULL == f)
		return text;

	while (0 < (n = fread(buf, 1, sizeof(buf), f)))
		text.append(buf, n);

	fclose(f);

	return text;
}

/* a loopback port nobody listens on right now */
inline unsigned short free_port()
{
	unsigned short port;

	close(loopback_socket(SOCK_STREAM, &port));

	return port;
}

/* ---- code run in a forked child ---- */

inline int &child_report_fd()
{
	static int fd = -1;
	return fd;
}

inline void child_write(const std::string &text)
{
	size_t off = 0;

	while (off < text.size())
	{
		ssize_t n = write(child_report_fd(), text.data() + off, text.size() - off);

		if (0 >= n)
			return;

		off += (size_t) n;
	}
}

/* every log line goes to the parent at once, so lines logged right before an exit from
 * deep inside the code under test are not lost */
inline void child_log_sink(int level, const char *fmt, va_list args)
{
	char buf[8192];

	vsnprintf(buf, sizeof(buf), fmt, args);
	child_write("log " + std::to_string(level) + " " + buf + "\n");
}

inline const char *child_progname()
{
	return "movrik_test";
}

/* child's final word: "result <text>" */
inline void child_result(const std::string &text)
{
	child_write("result " + text + "\n");
}

struct child_outcome
{
	int exit_code = -1;
	std::vector<std::string> crit;
	std::vector<std::string> warnings;
	std::vector<std::string> log;
	std::string result;
	bool has_result = false;
};

inline child_outcome parse_outcome(const std::string &text, int status)
{
	child_outcome outcome;
	size_t pos = 0;

	outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

	while (pos < text.size())
	{
		size_t end = text.find('\n', pos);
		std::string line = text.substr(pos, std::string::npos == end ? std::string::npos : end - pos);

		pos = std::string::npos == end ? text.size() : end + 1;

		if (0 == line.compare(0, 7, "result "))
		{
			outcome.result = line.substr(7);
			outcome.has_result = true;
		}
		else if (0 == line.compare(0, 4, "log "))
		{
			size_t space = line.find(' ', 4);
			int level = atoi(line.substr(4, space - 4).c_str());
			std::string message = line.substr(space + 1);

			outcome.log.push_back(message);

			if (LOG_LEVEL_CRIT == level)
				outcome.crit.push_back(message);
			else if (LOG_LEVEL_WARNING == level)
				outcome.warnings.push_back(message);
		}
	}

	return outcome;
}

/* runs body in a child at the given log level; the child ends with status 0 when body
 * returns. While it runs, between() may talk to it (start a peer and so on). */
inline child_outcome run_forked(const std::function<void()> &body, int log_level = LOG_LEVEL_WARNING,
                                const std::function<void()> &between = nullptr)
{
	int fds[2];
	pid_t pid;
	std::string text;
	char buf[4096];
	ssize_t n;
	int status = 0;

	if (0 != pipe(fds))
		return child_outcome();

	fflush(stdout);
	fflush(stderr);

	if (0 == (pid = fork()))
	{
		close(fds[0]);
		child_report_fd() = fds[1];
		signal(SIGPIPE, SIG_IGN);
		mvk_init_library_common(child_log_sink, child_progname, NULL);
		mvk_set_log_level(log_level);
		body();
		_exit(0);
	}

	close(fds[1]);

	if (between)
		between();

	while (0 < (n = read(fds[0], buf, sizeof(buf))) || (0 > n && EINTR == errno))
	{
		if (0 < n)
			text.append(buf, (size_t) n);
	}

	close(fds[0]);
	waitpid(pid, &status, 0);

	return parse_outcome(text, status);
}

/* ---- peer processes ---- */

struct peer
{
	pid_t pid = -1;
	std::string out_path;
};

/* starts argv with the text on its standard input (kept open for linger seconds after
 * the text, so a client does not close before the reply) and its output in a file */
inline peer peer_start(const std::vector<std::string> &argv, const std::string &dir, const std::string &name,
                       const std::string &input = "", int linger = 3)
{
	static int started = 0;
	peer p;
	int in[2];

	/* each peer its own file, so a later wait never reads an earlier peer's output */
	p.out_path = dir + "/" + name + "-" + std::to_string(++started) + ".out";

	if (0 != pipe(in))
		return p;

	fflush(stdout);
	fflush(stderr);

	if (0 == (p.pid = fork()))
	{
		int out = open(p.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		std::vector<char *> args;

		close(in[1]);
		dup2(in[0], 0);
		dup2(out, 1);
		dup2(out, 2);
		setpgid(0, 0);

		for (const std::string &arg : argv)
			args.push_back(const_cast<char *>(arg.c_str()));

		args.push_back(NULL);
		execvp(args[0], args.data());
		_exit(127);
	}

	close(in[0]);

	/* a feeder keeps the input open for a while after the text */
	if (0 == fork())
	{
		signal(SIGPIPE, SIG_IGN);
		(void) !write(in[1], input.data(), input.size());
		sleep((unsigned int) linger);
		_exit(0);
	}

	close(in[1]);

	return p;
}

inline bool peer_wait_output(const peer &p, const std::string &text, int seconds = 10)
{
	for (int i = 0; i < seconds * 20; i++)
	{
		if (std::string::npos != read_file(p.out_path).find(text))
			return true;

		usleep(50000);
	}

	return false;
}

/* waits for the peer to end by itself for a while, then stops it */
inline int peer_stop(peer &p, int seconds = 10)
{
	int status = 0;

	if (0 >= p.pid)
		return -1;

	for (int i = 0; i < seconds * 20; i++)
	{
		if (p.pid == waitpid(p.pid, &status, WNOHANG))
		{
			p.pid = -1;
			return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
		}

		usleep(50000);
	}

	kill(-p.pid, SIGKILL);
	waitpid(p.pid, &status, 0);
	p.pid = -1;

	return -1;
}

inline void peer_kill(peer &p)
{
	int status;

	if (0 >= p.pid)
		return;

	kill(-p.pid, SIGTERM);
	waitpid(p.pid, &status, 0);
	p.pid = -1;
}
} // namespace mvk_test

#endif
