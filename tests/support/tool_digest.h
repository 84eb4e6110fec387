/* Test helper: the digest that a system tool (md5sum, sha256sum) prints for some bytes,
 * as a second opinion on the library's own digests. Test-only; never linked into programs. */
#ifndef MVK_TESTS_SUPPORT_TOOL_DIGEST_H
#define MVK_TESTS_SUPPORT_TOOL_DIGEST_H

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

/* Test bytes of a given length, differing with the length, so that inputs around block,
 * padding and read-buffer boundaries are all distinct. */
inline std::string digest_test_bytes(size_t len)
{
	std::string data;

	for (size_t i = 0; i < len; i++)
		data += (char) (i * 7 + len);
	return data;
}

/* Returns the tool's hex digest of data, or the empty text when the tool cannot run. */
inline std::string tool_digest(const char *tool, const std::string &data)
{
	char path[] = "/tmp/movrik_digest_XXXXXX", digest[129] = "";
	int fd = mkstemp(path);

	if (-1 == fd)
		return "";

	bool written = (ssize_t) data.size() == write(fd, data.data(), data.size());

	close(fd);

	if (written)
	{
		FILE *p = popen((std::string(tool) + " " + path).c_str(), "r");

		if (nullptr != p)
		{
			if (1 != fscanf(p, "%128s", digest))
				digest[0] = '\0';
			pclose(p);
		}
	}

	unlink(path);
	return digest;
}

#endif
