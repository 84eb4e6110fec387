/* Feeds arbitrary DNS replies to the decoder of net.dns.record and compares what it answers
 * with a reading of the same bytes made here, record by record, from the wire format: the
 * lines (owner, type, each data field), their order, the cuts at 2047 characters and every
 * refusal with its reason. Domain names are expanded by the resolver library in both, as
 * they are in the agent. The reply is also decoded at the start of a 512-byte buffer whose
 * other bytes are not zero: nothing past the reply may be read, so both must decode alike. */
// max_len: 512 a DNS reply over UDP ends at 512 bytes
#include "common/common.h"
#include "metrics/dns.h"
#include "tests/fuzz/fuzz_common.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netdb.h>
#include <resolv.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr size_t reply_buf_size = 512;
constexpr size_t text_room = 2047;
constexpr char prefix[] = "Cannot decode DNS response: ";

struct outcome
{
	bool ok;
	std::string out; /* the text, or the message */
};

outcome failure(const std::string &reason)
{
	return {false, prefix + reason};
}

outcome cannot_expand(const char *what)
{
	return failure(std::string("cannot expand ") + what + ".");
}

const char *type_name(unsigned int type)
{
	static const char *const low[] = {NULL, "A",    "NS",  "MD",  "MF",    "CNAME", "SOA", "MB", "MG",
	                                  "MR", "NULL", "WKS", "PTR", "HINFO", "MINFO", "MX",  "TXT"};

	if (1 <= type && type <= 16)
		return low[type];

	return 28 == type ? "AAAA" : 33 == type ? "SRV" : NULL;
}

/* printf's "%.*s": the bytes up to the count or the first zero byte */
std::string c_text(const uint8_t *p, size_t n)
{
	return std::string((const char *) p, strnlen((const char *) p, n));
}

std::string padded(const std::string &text, size_t width)
{
	return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

std::string dotted(const uint8_t *p)
{
	return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." +
	       std::to_string(p[3]);
}

unsigned int be16(const uint8_t *p)
{
	return (unsigned int) p[0] << 8 | p[1];
}

uint32_t be32(const uint8_t *p)
{
	return (uint32_t) be16(p) << 16 | be16(p + 2);
}

/* the reply and what has been read of it */
struct wire
{
	const uint8_t *msg;
	size_t len;

	/* the name at pos as the resolver expands it, and the wire bytes it takes there */
	bool name(size_t pos, std::string *text, size_t *used) const
	{
		char buf[NS_MAXDNAME * 2];
		int n = pos < len ? dn_expand(msg, msg + len, msg + pos, buf, sizeof(buf)) : -1;

		if (0 > n)
			return false;

		*text = buf;
		*used = (size_t) n;

		return true;
	}
};

/* the service the system's database names for a port and protocol (any, when null), or
 * "#" and the port; every answer is kept, for the next reply names the same ports */
const std::string &service_name(size_t port, const char *proto)
{
	static std::map<std::pair<size_t, std::string>, std::string> known;
	const auto key = std::make_pair(port, NULL != proto ? proto : std::string(1, '\0'));
	auto it = known.find(key);

	if (known.end() == it)
	{
		const struct servent *se = getservbyport(htons((uint16_t) port), proto);

		it = known.emplace(key, NULL != se ? std::string(se->s_name) : "#" + std::to_string(port))
		         .first;
	}

	return it->second;
}

/* the fields of one record's data at [at, at + dlen), or the reason it cannot be read */
bool data_fields(const wire &w, unsigned int type, unsigned int cls, size_t at, size_t dlen,
                 std::string *line, std::string *reason)
{
	const uint8_t *d = w.msg + at;
	const bool internet = 1 == cls || 4 == cls;
	std::string name;
	size_t used;

	struct named
	{
		unsigned int type;
		const char *what;
	};

	static const named one_name[] = {{2, "name server name"},     {3, "mail destination name"},
	                                 {4, "mail forwarder name"},  {5, "canonical name"},
	                                 {7, "mailbox name"},         {8, "mail group name"},
	                                 {9, "renamed mailbox name"}, {12, "PTR name"}};

	for (const named &row : one_name)
	{
		if (row.type != type)
			continue;

		if (!w.name(at, &name, &used))
			return *reason = std::string("cannot expand ") + row.what + ".", false;

		*line += " " + name;
		return true;
	}

	switch (type)
	{
	case 1:
		if (internet && 4 <= dlen)
			*line += " " + dotted(d);
		return true;
	case 28:
		if (internet && 16 <= dlen)
		{
			char text[INET6_ADDRSTRLEN];

			*line += std::string(" ") + inet_ntop(AF_INET6, d, text, sizeof(text));
		}
		return true;
	case 6:
	{
		size_t pos = at;

		if (!w.name(pos, &name, &used))
			return *reason = "cannot expand source nameserver name.", false;

		*line += " " + name;
		pos += used;

		if (!w.name(pos, &name, &used))
			return *reason = "cannot expand administrator mailbox name.", false;

		*line += " " + name;
		pos += used;

		if (pos + 20 > at + dlen)
			return *reason = "record overflow.", false;

		*line += " " + std::to_string(be32(w.msg + pos));

		for (size_t i = 1; i <= 4; i++)
			*line += " " + std::to_string((int32_t) be32(w.msg + pos + 4 * i));

		return true;
	}
	case 10:
		*line += " len:" + std::to_string(dlen);
		return true;
	case 11:
	{
		if (dlen <= 4)
			return *reason = "malformed WKS resource record.", false;

		*line += " " + dotted(d);

		const struct protoent *pr = getprotobynumber(d[4]);
		const std::string proto = NULL != pr ? pr->p_name : "";

		*line += " " + (NULL != pr ? proto : std::to_string(d[4]));

		/* the line is cut at its room anyway: ports past it change nothing */
		for (size_t port = 0; port < (dlen - 5) * 8 && line->size() <= text_room; port++)
		{
			if (0 == (d[5 + port / 8] & (0x80 >> (port % 8))))
				continue;

			*line += " " + service_name(port, NULL != pr ? proto.c_str() : NULL);
		}

		return true;
	}
	case 13:
	case 16:
	{
		/* HINFO: at most two strings, each quoted alone; TXT: all of them in one pair of quotes */
		std::string joined;
		size_t pos = 0;

		for (int n = 0; pos < dlen && (16 == type || n < 2); n++)
		{
			const size_t slen = MIN((size_t) d[pos], dlen - pos - 1);
			const std::string text = c_text(d + pos + 1, slen);

			pos += 1 + slen;

			if (16 == type)
				joined += text;
			else if (0 != slen)
				*line += " \"" + text + "\"";
		}

		if (16 == type)
			*line += " \"" + joined + "\"";

		return true;
	}
	case 14:
	{
		if (!w.name(at, &name, &used))
			return *reason = "cannot expand mailbox responsible for mailing lists.", false;

		*line += " " + name;

		if (!w.name(at + used, &name, &used))
			return *reason = "cannot expand mailbox for error messages.", false;

		*line += " " + name;
		return true;
	}
	case 15:
		if (dlen < 2)
			return *reason = "record overflow.", false;

		*line += " " + std::to_string(be16(d));

		if (!w.name(at + 2, &name, &used))
			return *reason = "cannot expand mail exchange name.", false;

		*line += " " + name;
		return true;
	case 33:
		if (dlen < 6)
			return *reason = "record overflow.", false;

		*line += " " + std::to_string(be16(d)) + " " + std::to_string(be16(d + 2)) + " " +
		         std::to_string(be16(d + 4));

		if (!w.name(at + 6, &name, &used))
			return *reason = "cannot expand service target hostname.", false;

		*line += " " + name;
		return true;
	default:
		return true;
	}
}

/* what the decoder must answer for these bytes */
outcome expected(const uint8_t *msg, size_t len)
{
	const wire w = {msg, len};
	std::vector<std::string> lines;
	std::string reason;
	size_t pos = 12;

	if (len < 12)
		return failure("record overflow.");

	for (unsigned int q = be16(msg + 4); 0 < q && pos < len; q--)
	{
		const int n = dn_skipname(msg + pos, msg + len);

		if (0 > n)
			return cannot_expand("domain name");

		pos += (size_t) n + 4;
	}

	for (unsigned int a = be16(msg + 6); 0 < a && pos < len; a--)
	{
		std::string owner, line;
		size_t used;

		if (!w.name(pos, &owner, &used))
			return cannot_expand("domain name");

		pos += used;
		line = padded(owner, 20);

		if (pos + 10 > len)
			return failure("record overflow.");

		const unsigned int type = be16(msg + pos), cls = be16(msg + pos + 2);
		const size_t dlen = be16(msg + pos + 8);
		const char *name = type_name(type);

		pos += 10;
		line += " " + padded(NULL != name ? name : "T_" + std::to_string(type), 8);

		if (pos + dlen > len)
			return failure("record overflow.");

		if (!data_fields(w, type, cls, pos, dlen, &line, &reason))
			return failure(reason);

		pos += dlen;
		lines.push_back((line + "\n").substr(0, text_room));
	}

	std::sort(lines.begin(), lines.end());

	std::string text;

	for (const std::string &line : lines)
		text += line;

	text = text.substr(0, text_room);

	if (!text.empty())
		text.pop_back();

	return {true, text};
}

outcome decode(const unsigned char *reply, size_t len)
{
	char *text = NULL, *error = NULL;
	outcome d;
	int ret = mvk_dns_decode_reply(reply, len, &text, &error);

	if (SUCCEED == ret && NULL != text && NULL == error)
		d = {true, text};
	else if (FAIL == ret && NULL == text && NULL != error)
		d = {false, error};
	else
		abort();

	mvk_free(text);
	mvk_free(error);

	return d;
}

[[noreturn]] void mismatch(const outcome &want, const outcome &got)
{
	fprintf(stderr, "expected %s:\n%s\ndecoded %s:\n%s\n", want.ok ? "text" : "failure", want.out.c_str(),
	        got.ok ? "text" : "failure", got.out.c_str());
	abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool databases_open = false;

	fuzz_install_quiet_log();

	/* a WKS record looks up a service for every port it names: with the databases kept
	 * open, not each look-up reads the file from its start */
	if (!databases_open)
	{
		setservent(1);
		setprotoent(1);
		databases_open = true;
	}

	/* the query never hands over more than its buffer holds */
	if (reply_buf_size < size)
		return 0;

	/* a block of its own, even when empty, so that any read past the reply shows */
	std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
	std::vector<unsigned char> in_buffer(reply_buf_size, 0xff);

	if (0 != size)
	{
		memcpy(exact.get(), data, size);
		memcpy(in_buffer.data(), data, size);
	}

	const outcome want = expected(data, size), a = decode(exact.get(), size),
	              b = decode(in_buffer.data(), size);

	if (want.ok != a.ok || want.out != a.out)
		mismatch(want, a);

	if (a.ok != b.ok || a.out != b.out)
		mismatch(a, b);

	return 0;
}
