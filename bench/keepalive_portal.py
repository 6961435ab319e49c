#!/usr/bin/python3
"""A loopback portal for the load bench: one asyncio process that answers every GET with the
same page after a fixed delay, over keep-alive connections, so that neither side of the bench
is held up by a thread per connection. Prints its port on the first line of standard output
and runs until standard input closes.

Usage: bench/keepalive_portal.py PAGE_FILE DELAY_SECONDS
"""

import asyncio
import sys


async def serve(reader, writer, response, delay):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            if not head:
                break
            if delay:
                await asyncio.sleep(delay)
            writer.write(response)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError, asyncio.LimitOverrunError):
        pass
    finally:
        writer.close()


async def main():
    with open(sys.argv[1], "rb") as f:
        page = f.read()
    delay = float(sys.argv[2])
    response = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                + str(len(page)).encode() + b"\r\n\r\n" + page)
    server = await asyncio.start_server(lambda r, w: serve(r, w, response, delay), "127.0.0.1", 0, backlog=1024)
    print(server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)  # until the bench closes our input
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
