/* Feeds arbitrary file content to the configuration parser with a small table of every
 * value kind, an address list and a mandatory row, strict or not. The file lives in a
 * private temporary directory beside a few files it may include; inputs that would
 * include anything outside that directory are skipped. A reader of the file written
 * here from the format (line limit, trimming, comments, names and values, numbers with
 * suffixes and bounds, lists, address lists, the include forms of that directory, the
 * mandatory key) tells whether the parse must succeed and what every destination must
 * hold afterwards, also when it fails half way; a file it cannot judge is parsed
 * unchecked. */
#include "common/common.h"
#include "common/str.h"
#include "common/utf8.h"
#include "runtime/cfg.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_reference.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

// max_len: 8192 a few lines around the 2048-byte line limit

static std::string dir, main_file;
static FILE *devnull;

static int int_value;
static uint64_t uint64_value;
static char *string_value, **multi_value, *list_value, *mandatory_value;
static int destinations;

static int count_destination(mvk_vector_addr_ptr_t *addrs, mvk_vector_str_t *hostnames, void *data)
{
	MVK_UNUSED(hostnames);
	MVK_UNUSED(data);

	if (0 == addrs->values_num)
		abort();

	destinations++;

	return SUCCEED;
}

static int parse_servers(const char *value, const mvk_cfg_param_t *cfg)
{
	char *copy = mvk_strdup(NULL, value), *error = NULL;
	int ret =
	    mvk_set_data_destination_hosts(copy, 10051, cfg->name, count_destination, NULL, NULL, &error);

	/* an accepted list is handed back as it came; callers end the program on a refused one */
	if ((SUCCEED == ret && 0 != strcmp(copy, value)) || (SUCCEED != ret) != (NULL != error))
		abort();

	mvk_free(error);
	mvk_free(copy);

	return SUCCEED == ret ? 0 : -1;
}

static mvk_cfg_parse_func_t parse_servers_func = parse_servers;

static const mvk_cfg_param_t table[] = {
    {"Count", &int_value, MVK_CFG_TYPE_INT, MVK_CFG_PARM_OPT, 1, 100},
    {"Size", &uint64_value, MVK_CFG_TYPE_UINT64, MVK_CFG_PARM_OPT, 0, 0},
    {"Name", &string_value, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_OPT, 0, 0},
    {"Alias", &multi_value, MVK_CFG_TYPE_MULTISTRING, MVK_CFG_PARM_OPT, 0, 0},
    {"Servers", &list_value, MVK_CFG_TYPE_STRING_LIST, MVK_CFG_PARM_OPT, 0, 0},
    {"ServerActive", &parse_servers_func, MVK_CFG_TYPE_CUSTOM, MVK_CFG_PARM_OPT, 0, 0},
    {"Ignored", NULL, MVK_CFG_TYPE_CUSTOM, MVK_CFG_PARM_OPT, 0, 0},
    {"Hostname", &mandatory_value, MVK_CFG_TYPE_STRING, MVK_CFG_PARM_MAND, 0, 0},
    {NULL, NULL, 0, 0, 0, 0},
};

static void write_file(const std::string &path, const char *data, size_t size)
{
	FILE *f = fopen(path.c_str(), "w");

	if (NULL == f || size != fwrite(data, 1, size, f) || 0 != fclose(f))
		abort();
}

static void remove_dir(void)
{
	for (const char *name : {"/main.conf", "/extra.conf", "/conf.d/a.conf", "/conf.d/b.conf"})
		unlink((dir + name).c_str());

	rmdir((dir + "/conf.d").c_str());
	rmdir(dir.c_str());
	fclose(devnull);
	mvk_init_library_cfg(0, NULL);
}

static void setup_once(void)
{
	static const char extra[] = "Count=7\nAlias=x:y\n# comment\n";
	static const char a[] = "Name=from a\nInclude=extra.conf\n";
	static const char b[] = "Servers= one , two\n";
	char tmpl[] = "/tmp/fuzz_cfg.XXXXXX";

	if (!dir.empty())
		return;

	if (NULL == mkdtemp(tmpl) || NULL == (devnull = fopen("/dev/null", "w")))
		abort();

	dir = tmpl;
	main_file = dir + "/main.conf";

	if (0 != mkdir((dir + "/conf.d").c_str(), 0700))
		abort();

	write_file(dir + "/extra.conf", extra, sizeof(extra) - 1);
	write_file(dir + "/conf.d/a.conf", a, sizeof(a) - 1);
	write_file(dir + "/conf.d/b.conf", b, sizeof(b) - 1);

	/* relative Include paths are taken from the main file's directory */
	mvk_init_library_cfg(0, main_file.c_str());
	atexit(remove_dir);
}

/* an Include whose value is absolute or climbs out would read the host's files */
static bool includes_outside(const std::string &text)
{
	size_t start = 0;

	while (start <= text.size())
	{
		size_t end = text.find('\n', start);

		if (std::string::npos == end)
			end = text.size();

		std::string line = text.substr(start, end - start);
		line = line.substr(0, strlen(line.c_str()));

		size_t eq = line.find('=');

		if (std::string::npos != eq)
		{
			std::string key = line.substr(0, eq), value = line.substr(eq + 1);

			key.erase(0, key.find_first_not_of(" \t"));
			key.erase(key.find_last_not_of(" \t\r\n") + 1);
			value.erase(0, value.find_first_not_of(" \t"));

			if ("Include" == key && ('/' == value[0] || std::string::npos != value.find("..")))
				return true;
		}

		start = end + 1;
	}

	return false;
}


/* what the destinations hold; a failed parse keeps what was taken before the fault */
struct state
{
	int count = 0;
	uint64_t size = 0;
	bool has_name = false, has_servers = false, has_hostname = false;
	std::string name, servers, hostname;
	std::vector<std::string> aliases;
	int destinations = 0;
};

enum verdict
{
	TAKEN,
	REFUSED,
	/* something the model does not follow: the parse goes unchecked */
	UNKNOWN
};

static const char *const extra_text = "Count=7\nAlias=x:y\n# comment\n", *const a_text = "Name=from a\nInclude=extra.conf\n",
                         *const b_text = "Servers= one , two\n";

static verdict model_text(const std::string &text, bool strict, state *st);

/* a number with an optional suffix of KMGT; a product past 64 bits is refused, not wrapped */
static bool suffixed_number(const std::string &text, uint64_t *out)
{
	static const std::string suffixes = "KMGT";
	std::string digits = text;
	uint64_t factor = 1, v = 0;

	if (text.empty())
		return false;

	const size_t suffix = suffixes.find(text.back());

	if (std::string::npos != suffix)
	{
		factor = (uint64_t) 1 << (10 * (suffix + 1));
		digits.pop_back();
	}

	if (!fuzz_decimal(digits, UINT64_MAX, &v))
		return false;

	if (v > UINT64_MAX / factor)
		return false;

	*out = v * factor;

	return true;
}

static std::vector<std::string> split(const std::string &text, char separator)
{
	std::vector<std::string> pieces;
	size_t start = 0, at;

	while (std::string::npos != (at = text.find(separator, start)))
	{
		pieces.push_back(text.substr(start, at - start));
		start = at + 1;
	}

	pieces.push_back(text.substr(start));

	return pieces;
}

static std::string trim(const std::string &text, const char *left, const char *right)
{
	const size_t start = text.find_first_not_of(left);

	if (std::string::npos == start)
		return "";

	const std::string rest = text.substr(start);
	const size_t end = rest.find_last_not_of(right);

	return std::string::npos == end ? "" : rest.substr(0, end + 1);
}

/* destinations by ",", addresses by ";", each a host and an optional port; no address twice */
static bool address_list(const std::string &list, state *st)
{
	std::vector<std::pair<std::string, uint64_t>> seen;

	for (const std::string &destination : split(list, ','))
	{
		for (const std::string &address : split(destination, ';'))
		{
			const size_t colon = address.find(':');
			uint64_t port = 10051;

			if (std::string::npos != colon)
			{
				/* leading zeros are no fault; only the value is bounded */
				if (!fuzz_decimal(address.substr(colon + 1), 65535, &port))
					return false;
			}

			const std::pair<std::string, uint64_t> addr(address.substr(0, colon), port);

			if (!fuzz_host_name(addr.first))
				return false;

			for (const auto &other : seen)
			{
				if (other == addr)
					return false;
			}

			seen.push_back(addr);
		}

		st->destinations++;
	}

	return true;
}

/* a mask of "*" and literal pieces against a name */
static bool glob(const std::string &mask, const std::string &name)
{
	const std::vector<std::string> pieces = split(mask, '*');
	size_t at = 0;

	if (0 != name.compare(0, pieces[0].size(), pieces[0]))
		return false;

	at = pieces[0].size();

	for (size_t i = 1; i + 1 < pieces.size(); i++)
	{
		const size_t found = name.find(pieces[i], at);

		if (std::string::npos == found)
			return false;

		at = found + pieces[i].size();
	}

	const std::string &last = pieces.back();

	return 1 == pieces.size() ? name == mask : name.size() - at >= last.size() && 0 == name.compare(name.size() - last.size(), last.size(), last);
}

/* the include forms of the files beside the main file */
static verdict model_include(const std::string &value, bool strict, state *st)
{
	std::string base = value, mask;
	const size_t star = value.find('*');

	if (std::string::npos != star)
	{
		const size_t slash = value.rfind('/', star);

		if (std::string::npos != value.find('/', star) || std::string::npos == slash)
			return REFUSED;

		mask = value.substr(slash + 1);
		base = value.substr(0, slash);
	}

	const size_t kept = base.find_last_not_of('/');
	const bool stripped = (std::string::npos == kept ? 0 : kept + 1) != base.size();

	base = std::string::npos == kept ? "" : base.substr(0, kept + 1);

	if (stripped && mask.empty())
		mask = "*";

	if ("conf.d" == base)
	{
		for (const auto &file : {std::make_pair("a.conf", a_text), std::make_pair("b.conf", b_text)})
		{
			if (!mask.empty() && !glob(mask, file.first))
				continue;

			const verdict v = model_text(file.second, strict, st);

			if (TAKEN != v)
				return v;
		}

		return TAKEN;
	}

	const char *file = "extra.conf" == base ? extra_text : "conf.d/a.conf" == base ? a_text : "conf.d/b.conf" == base ? b_text : NULL;

	if (NULL != file)
		return mask.empty() ? model_text(file, strict, st) : REFUSED;

	/* the main file itself, the directory or a path through it: not followed here */
	if (base.empty() || "main.conf" == base || std::string::npos != base.find('/') || '.' == base[0])
		return UNKNOWN;

	return REFUSED;
}

static verdict model_line(const std::string &raw, bool strict, state *st)
{
	if (2048 < raw.size() || std::string::npos != raw.find('\0'))
		return REFUSED;

	const std::string line = trim(raw, " \t", " \t\r\n");

	if (line.empty() || '#' == line[0])
		return TAKEN;

	if (SUCCEED != mvk_is_utf8(line.c_str()))
		return REFUSED;

	const size_t eq = line.find('=');

	if (std::string::npos == eq)
		return REFUSED;

	const std::string name = trim(line.substr(0, eq), "", " \t\r\n"), value = trim(line.substr(eq + 1), " \t", "");
	uint64_t number;

	if ("Include" == name)
		return model_include(value, strict, st);

	if ("Count" == name)
	{
		if (!suffixed_number(value, &number) || number < 1 || 100 < number)
			return REFUSED;

		st->count = (int) number;
	}
	else if ("Size" == name)
	{
		if (!suffixed_number(value, &st->size))
			return REFUSED;
	}
	else if ("Name" == name)
	{
		st->has_name = true;
		st->name = value;
	}
	else if ("Alias" == name)
		st->aliases.push_back(value);
	else if ("Servers" == name)
	{
		const std::vector<std::string> items = split(value, ',');

		st->has_servers = true;
		st->servers.clear();

		/* the blanks around each item go, the commas stay */
		for (size_t i = 0; i < items.size(); i++)
			st->servers += (0 == i ? "" : ",") + trim(items[i], " \t", " \t");
	}
	else if ("ServerActive" == name)
	{
		if (!address_list(value, st))
			return REFUSED;
	}
	else if ("Hostname" == name)
	{
		st->has_hostname = true;
		st->hostname = value;
	}
	else if ("Ignored" != name && strict)
		return REFUSED;

	return TAKEN;
}

/* lines end at "\n", and a "\r" just before it belongs to the line end */
static verdict model_text(const std::string &text, bool strict, state *st)
{
	size_t start = 0;

	while (start < text.size())
	{
		size_t end = text.find('\n', start);
		std::string line;

		if (std::string::npos == end)
		{
			line = text.substr(start);
			end = text.size();
		}
		else
		{
			line = text.substr(start, end - start);

			if (!line.empty() && '\r' == line.back())
				line.pop_back();
		}

		const verdict v = model_line(line, strict, st);

		if (TAKEN != v)
			return v;

		start = end + 1;
	}

	return TAKEN;
}

static void compare(const state &st)
{
	std::vector<std::string> aliases;

	for (char **a = multi_value; NULL != a && NULL != *a; a++)
		aliases.push_back(*a);

	if (st.count != int_value || st.size != uint64_value || st.has_name != (NULL != string_value) ||
	    (st.has_name && st.name != string_value) || st.has_servers != (NULL != list_value) ||
	    (st.has_servers && st.servers != list_value) || st.has_hostname != (NULL != mandatory_value) ||
	    (st.has_hostname && st.hostname != mandatory_value) || st.aliases != aliases ||
	    st.destinations != destinations)
	{
		abort();
	}
}

static void free_values(void)
{
	mvk_free(string_value);
	mvk_strarr_free(&multi_value);
	mvk_free(list_value);
	mvk_free(mandatory_value);
	int_value = 0;
	uint64_value = 0;
	destinations = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_install_quiet_log();
	setup_once();

	if (size < 1)
		return 0;

	const std::string text((const char *) data + 1, size - 1);

	if (includes_outside(text))
		return 0;

	write_file(main_file, text.data(), text.size());
	mvk_strarr_init(&multi_value);

	/* the parser reports on standard error: the stream is swapped, not the descriptor,
	 * so sanitizer reports still show */
	FILE *saved = stderr;

	stderr = devnull;
	const int ret = mvk_parse_cfg_file(main_file.c_str(), table, MVK_CFG_FILE_REQUIRED,
	                                   0 != (data[0] & 1) ? MVK_CFG_STRICT : MVK_CFG_NOT_STRICT,
	                                   MVK_CFG_NO_EXIT_FAILURE);
	stderr = saved;

	state st;
	verdict want = model_text(text, 0 != (data[0] & 1), &st);

	/* the mandatory key is looked for once the main file is read */
	if (TAKEN == want && !st.has_hostname)
		want = REFUSED;

	if (UNKNOWN != want)
	{
		if ((TAKEN == want) != (SUCCEED == ret))
			abort();

		compare(st);
	}

	free_values();

	return 0;
}
