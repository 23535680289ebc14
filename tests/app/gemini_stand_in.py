#!/usr/bin/env python3
"""A stand-in for Gemini's generateContent on a loopback port, for the window checks that run the
AI sheets end to end: the program's Gemini host is pointed at it, and it answers as the service
does, at once.

- A request for a picture (its generation config asks for IMAGE) gets a small PNG of a colour of
  its own, so each scene's picture differs.
- The story director's character sheet gets two named characters ("CHARACTERS: Mara | Tom").
- A block of the transcript ("[t=0.0s → 2.0s] text" lines) gets one scene per cue, as JSON.
- Anything else gets a line of text.

Writes its port to PORT_FILE once it listens, and answers until it is ended.
Usage: gemini_stand_in.py PORT_FILE
"""
import base64
import http.server
import json
import os
import re
import struct
import sys
import zlib

MAX_BODY = 64 * 1024 * 1024
CUE = re.compile(r"\[t=([0-9.]+)s → ([0-9.]+)s\] ([^\n]*)")


def png(width, height, rgb):
    """A PNG of WIDTH×HEIGHT pixels of the colour RGB."""
    row = b"\x00" + bytes(rgb) * width
    raw = zlib.compress(row * height)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", raw) + chunk(b"IEND", b""))


def text_answer(text):
    return {"candidates": [{"content": {"parts": [{"text": text}]}, "finishReason": "STOP"}]}


class Handler(http.server.BaseHTTPRequestHandler):
    pictures = 0

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY:
            self.send_error(413)
            return
        body = self.rfile.read(length).decode("utf-8", "replace")
        if not self.path.endswith(":generateContent"):
            self.send_error(404)
            return
        if '"IMAGE"' in body:
            Handler.pictures += 1
            n = Handler.pictures
            data = png(64, 36, ((n * 70) % 256, (n * 130) % 256, 200))
            answer = {"candidates": [{"content": {"parts": [
                {"inlineData": {"mimeType": "image/png", "data": base64.b64encode(data).decode()}}]},
                "finishReason": "STOP"}]}
        else:
            try:
                request = json.loads(body)
                prompt = "".join(part.get("text", "") for content in request.get("contents", [])
                                 for part in content.get("parts", []))
            except (ValueError, AttributeError):
                prompt = ""
            cues = CUE.findall(prompt)
            if cues:
                scenes = [{"start": float(start), "end": float(end), "text": text,
                           "prompt": f"A painted scene of {text.lower().rstrip('.')}, soft morning light."}
                          for start, end, text in cues]
                answer = text_answer(json.dumps(scenes))
            elif "TRANSCRIPT:" in prompt:
                answer = text_answer("Mara: a tall woman in a green coat.\nTom: a boy with a red cap.\n"
                                     "CHARACTERS: Mara | Tom")
            else:
                answer = text_answer("Ink wash on rice paper, muted teal and ochre.")
        data = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port_file = sys.argv[1]
    with open(port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
