/* Feeds arbitrary file content to the configuration parser with a small table of every
 * value kind, an address list and a mandatory row, strict or not. The file lives in a
 * private temporary directory beside a few files it may include; inputs that would
 * include anything outside that directory are skipped. */
#include "common/common.h"
#include "common/str.h"
#include "runtime/cfg.h"
#include "tests/fuzz/fuzz_common.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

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
	mvk_parse_cfg_file(main_file.c_str(), table, MVK_CFG_FILE_REQUIRED,
	                   0 != (data[0] & 1) ? MVK_CFG_STRICT : MVK_CFG_NOT_STRICT, MVK_CFG_NO_EXIT_FAILURE);
	stderr = saved;

	free_values();

	return 0;
}
