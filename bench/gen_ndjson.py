#!/usr/bin/env python3
"""Writes a realistic NDJSON file of about SIZE_MB megabytes (1 MB = 1048576 bytes).

Usage: gen_ndjson.py [--profile NAME] SIZE_MB OUTPUT

Profiles (the shape of every record; `events` when none is given):
  events   an application's event log export, nested, optional members, arrays (below)
  flat     28 top-level members, no nesting: numbers, short strings, booleans, nulls
  wide     300 top-level members (300 columns), mostly numbers and short codes
  longstr  a few members holding long strings (0.5 to 3 KB) dense with escapes
           (\\" \\\\ \\n \\t \\uXXXX, surrogate pairs) and multi-byte text

The events records look like an application's event log export: about 15 top-level members
and 30 leaf values, nested objects up to three levels deep (user.address.geo), strings
with escapes (\\" \\\\ \\n \\t \\f \\u00e9 and surrogate pairs such as \\ud83d\\ude00) next to raw UTF-8
(accented Latin, CJK, emoji), integers, negative numbers, fractions and exponents,
booleans, nulls, arrays of numbers, of strings and now and then of objects, and
optional members that some records lack.

The output is deterministic for every profile: a fixed rng constant builds a pool of
distinct record bodies once, then every line takes a body in pseudo-random order behind a running
id and timestamp. The stream does not depend on SIZE_MB, so a smaller file is an
exact prefix of a larger one. The file is written under a temporary name and moved
into place only when complete.
"""

import datetime
import json
import os
import random
import sys

RNG_CONSTANT = 20240301
POOL_SIZE = 4096
BATCH_LINES = 8192
MB = 1048576

FIRST_NAMES = [
    "José", "Zoë", "François", "Łukasz", "Søren", "Ana", "Mía", "Björn", "Chloé", "Jürgen",
    "Liam", "Olivia", "Noah", "Emma", "Wei", "Yuki", "Hiroshi", "Min-jun", "Иван", "Ólafur",
    "Renée", "Dvořák", "Ngozi", "Kwame", "Aarav", "Saanvi", "Mateo", "Leilani", "Ahmet", "Zeynep",
    "王芳", "李伟", "佐藤", "김민준", "Tomás", "Agnès", "Ève", "Jean-Luc", "Mary-Kate", "D'Arcy",
]
LAST_NAMES = [
    "Müller", "García", "Nuñez", "Kowalski", "O'Brien", "Smith", "Johnson", "Lefèvre", "Ørsted",
    "Štěpánek", "Yılmaz", "Schröder", "Nakamura", "Tanaka", "Chen", "Nguyễn", "Papadopoulos",
    "Fernández", "Andersson", "Dubois", "Rossi", "Kim", "Ivanova", "van der Berg", "Brontë",
    "MacDonald", "Håkansson", "da Silva", "Żółtowski", "Smith \"Smitty\"",
]
CITIES = [
    ("München", "80331", "DE", 48.137154, 11.576124),
    ("São Paulo", "01310-100", "BR", -23.55052, -46.633308),
    ("Zürich", "8001", "CH", 47.376887, 8.541694),
    ("東京", "100-0001", "JP", 35.689487, 139.691706),
    ("Kraków", "31-001", "PL", 50.064651, 19.944981),
    ("Reykjavík", "101", "IS", 64.146582, -21.942635),
    ("New York", "10001", "US", 40.712776, -74.005974),
    ("Montréal", "H2X 1Y4", "CA", 45.501689, -73.567256),
    ("서울", "04524", "KR", 37.566535, 126.977969),
    ("İstanbul", "34122", "TR", 41.008238, 28.978359),
    ("Buenos Aires", "C1002", "AR", -34.603684, -58.381559),
    ("Cape Town", "8001", "ZA", -33.924869, 18.424055),
    ("Sydney", "2000", "AU", -33.86882, 151.209296),
    ("Lyon", "69001", "FR", 45.764043, 4.835659),
    ("Malmö", "211 20", "SE", 55.604981, 13.003822),
    ("北京", "100000", "CN", 39.904202, 116.407394),
]
EVENTS = ["page_view", "page_view", "page_view", "click", "click", "search", "login",
          "logout", "purchase", "add_to_cart", "error", "api_call", "api_call"]
LEVELS = ["info", "info", "info", "info", "debug", "trace"]
METHODS = ["GET", "GET", "GET", "GET", "POST", "POST", "PUT", "DELETE", "PATCH"]
STATUSES = [200, 200, 200, 200, 201, 204, 301, 304, 400, 401, 403, 404, 429, 500, 503]
PATHS = [
    "/", "/index.html", "/api/v2/items", "/api/v2/items/{n}", "/api/v2/users/{n}/orders",
    "/search?q=caf%C3%A9&page={n}", "/static/js/app.{n}.js", "/cart", "/checkout/step/{n}",
    "/blog/2023/10/über-uns", "/products/{n}?ref=home&utm_source=newsletter", "/healthz",
    "/api/v1/export.csv?from=2024-01-01&to=2024-02-01", "/ja/商品/{n}", "/login?next=%2Faccount",
]
USER_AGENTS = ["Chrome/122.0 (Linux)", "Safari/17.3 (macOS 14)", "Firefox/123.0 (Windows 10)",
               "Mobile Safari (iOS 17.3)", "curl/8.5.0", "python-requests/2.31.0"]
TAGS = ["mobile", "desktop", "beta", "returning", "new", "premium", "trial", "eu", "apac",
        "ab:variant-b", "campaign:spring", "vip", "bot?", "café", "größe", "日本", "🔥hot"]
MESSAGES = [
    "Request completed",
    "User clicked \"Buy now\" on the product page",
    "Search for \"naïve café\" returned {n} results",
    "Upload failed: file C:\\Users\\{name}\\Documents\\report.pdf is locked",
    "Multi-line note:\nfirst line\nsecond line\twith a tab",
    "Payment accepted 🎉 order #{n}",
    "Zahlung erfolgreich – Bestellung {n} wird verschickt",
    "注文が完了しました。ありがとうございます！",
    "支付成功，订单号 {n}",
    "결제가 완료되었습니다",
    "Résumé uploaded by {name} (size {n} KB)",
    "Timeout after 30s contacting upstream \"inventory\"; retrying",
    "Path \\\\server\\share\\{n} not reachable",
    "Emoji test 😀👍🏽 ok",
    "Tab\tseparated\tvalues\tin\ta\tmessage",
    "Quoted 'single' and \"double\" and back\\slash",
    "Control char bell \u0007 and form feed \u000c inside",
]
ERROR_DETAILS = [
    "NullPointerException at com.example.Cart.total(Cart.java:{n})",
    "connection reset by peer\n  at socket.read\n  at http.client",
    "invalid JSON in body: unexpected token '}' at position {n}",
    "quota exceeded: {n} requests in 60s",
    "Datenbank nicht erreichbar",
]
DEVICE_OS = ["Linux", "macOS", "Windows", "iOS", "Android", "ChromeOS"]
SKUS = ["SKU-{n}", "BK-{n}-DE", "TS-{n}-XL", "MUG-{n}", "GC-{n}"]
PRODUCT_NAMES = ["Tasse „Kaffee“", "T-Shirt (XL)", "Buch: Ünïcödé für Anfänger", "ギフトカード",
                 "Poster 50\u00d770 cm", "Headphones \"Pro\"", "Crème brûlée kit"]
EXPONENT_LITERALS = ["1.5e-3", "2.5E-4", "6.02e23", "-3.1e2", "1e-9", "9.81E0", "4.2e+1", "-7.5e-5"]


class Raw:
    """A number kept in its literal JSON form (exponents and the like)."""

    __slots__ = ("text",)

    def __init__(self, text):
        self.text = text


def encode(value, rng):
    """Serialises compactly; some strings come out with \\uXXXX escapes, most as raw UTF-8."""
    if isinstance(value, Raw):
        return value.text
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=rng.random() < 0.15)
    if isinstance(value, dict):
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + encode(v, rng)
                              for k, v in value.items()) + "}"
    if isinstance(value, list):
        return "[" + ",".join(encode(v, rng) for v in value) + "]"
    return json.dumps(value)


def fill(template, rng, name="user"):
    return template.replace("{n}", str(rng.randint(1, 99999))).replace("{name}", name)


def make_body(rng):
    """One record without its leading id and ts members."""
    first = rng.choice(FIRST_NAMES)
    last = rng.choice(LAST_NAMES)
    city, zip_code, country, lat, lon = rng.choice(CITIES)
    event = rng.choice(EVENTS)
    status = rng.choice(STATUSES)
    failed = event == "error" or status >= 500
    level = "error" if failed else "warn" if status >= 400 else rng.choice(LEVELS)

    rec = {
        "event": event,
        "level": level,
    }
    user = {
        "id": rng.randint(1, 5_000_000),
        "name": first + " " + last,
        "verified": rng.random() < 0.7,
        "age": rng.randint(16, 90) if rng.random() < 0.8 else None,
    }
    if rng.random() < 0.75:
        address = {
            "city": city,
            "zip": zip_code if rng.random() < 0.9 else None,
            "country": country,
        }
        if rng.random() < 0.3:
            address["geo"] = {"lat": round(lat + rng.uniform(-0.05, 0.05), 6),
                              "lon": round(lon + rng.uniform(-0.05, 0.05), 6)}
        user["address"] = address
    rec["user"] = user

    method = rng.choice(METHODS)
    rec["request"] = {
        "method": method,
        "path": fill(rng.choice(PATHS), rng),
        "status": status,
        "bytes": rng.randint(0, 2_000_000) if method != "DELETE" else 0,
        "latency_ms": round(rng.lognormvariate(3.0, 1.0), 2),
    }
    if rng.random() < 0.4:
        rec["request"]["agent"] = rng.choice(USER_AGENTS)
    rec["device"] = {
        "os": rng.choice(DEVICE_OS),
        "mobile": rng.random() < 0.4,
    }
    if rng.random() < 0.15:
        rec["geo"] = None
    else:
        rec["geo"] = {"lat": round(lat, 4), "lon": round(lon, 4)}
        if rng.random() < 0.4:
            rec["geo"]["accuracy"] = Raw(rng.choice(EXPONENT_LITERALS))
    rec["message"] = fill(rng.choice(MESSAGES), rng, first)
    rec["tags"] = rng.sample(TAGS, rng.randint(0, 3))
    rec["scores"] = [round(rng.uniform(-5, 5), rng.randint(0, 4)) for _ in range(rng.randint(1, 3))]
    rec["delta"] = rng.randint(-1000, 1000)
    rec["ratio"] = Raw(rng.choice(EXPONENT_LITERALS))
    rec["referrer"] = None if rng.random() < 0.6 else fill(rng.choice(
        ["https://www.google.com/search?q=dunmarrow", "https://news.example.com/a/{n}", "android-app://com.example",
         "https://例え.jp/ページ", ""]), rng)
    if event in ("purchase", "add_to_cart"):
        rec["items"] = [{"sku": fill(rng.choice(SKUS), rng), "name": rng.choice(PRODUCT_NAMES),
                         "qty": rng.randint(1, 5), "price": round(rng.uniform(0.5, 250), 2)}
                        for _ in range(rng.randint(1, 2))]
        rec["currency"] = rng.choice(["EUR", "USD", "JPY", "BRL"])
    if failed:
        rec["error"] = {"code": rng.choice(["E_TIMEOUT", "E_DB", "E_PARSE", "E_QUOTA"]),
                        "detail": fill(rng.choice(ERROR_DETAILS), rng), "retryable": rng.random() < 0.5}
    if rng.random() < 0.15:
        rec["experiments"] = {"checkout_v2": rng.random() < 0.5, "bucket": rng.randint(0, 99)}
    if rng.random() < 0.2:
        rec["note"] = None
    encoded = encode(rec, rng)
    return encoded[1:]  # drop the "{": the writer puts the id and ts members in front


def make_flat_body(rng):
    """One record of the flat profile: 26 top-level members (28 with id and ts), no nesting,
    the same members in the same order on every line; some values are null."""
    first = rng.choice(FIRST_NAMES)
    last = rng.choice(LAST_NAMES)
    city, zip_code, country, lat, lon = rng.choice(CITIES)
    method = rng.choice(METHODS)
    rec = {
        "event": rng.choice(EVENTS),
        "level": rng.choice(LEVELS),
        "user_id": rng.randint(1, 5_000_000),
        "user_name": first + " " + last,
        "verified": rng.random() < 0.7,
        "age": rng.randint(16, 90) if rng.random() < 0.8 else None,
        "city": city,
        "zip": zip_code if rng.random() < 0.9 else None,
        "country": country,
        "lat": round(lat + rng.uniform(-0.05, 0.05), 6),
        "lon": round(lon + rng.uniform(-0.05, 0.05), 6),
        "method": method,
        "path": fill(rng.choice(PATHS), rng),
        "status": rng.choice(STATUSES),
        "bytes": rng.randint(0, 2_000_000),
        "latency_ms": round(rng.lognormvariate(3.0, 1.0), 2),
        "agent": rng.choice(USER_AGENTS),
        "os": rng.choice(DEVICE_OS),
        "mobile": rng.random() < 0.4,
        "message": fill(rng.choice(MESSAGES), rng, first),
        "delta": rng.randint(-1000, 1000),
        "ratio": Raw(rng.choice(EXPONENT_LITERALS)),
        "referrer": None if rng.random() < 0.6 else "https://news.example.com/a/%d" % rng.randint(1, 99999),
        "currency": rng.choice(["EUR", "USD", "JPY", "BRL"]),
        "amount": round(rng.uniform(0.5, 250), 2),
        "session": "%016x" % rng.getrandbits(64),
    }
    return encode(rec, rng)[1:]


WIDE_COLUMNS = 300
WIDE_CODES = ["A", "B7", "XK-3", "ok", "n/a", "EUR", "größe", "東京", "x\"y", "-"]


def make_wide_body(rng):
    """One record of the wide profile: c002 ... c299 behind id and ts, 300 columns in all.
    The column's number picks its kind (integer, fraction, short code, boolean, exponent);
    one value in twenty is null."""
    rec = {}
    for column in range(2, WIDE_COLUMNS):
        if rng.random() < 0.05:
            value = None
        else:
            kind = column % 5
            if kind == 0:
                value = rng.randint(-100000, 100000)
            elif kind == 1:
                value = round(rng.uniform(-1000, 1000), rng.randint(0, 6))
            elif kind == 2:
                value = rng.choice(WIDE_CODES)
            elif kind == 3:
                value = rng.random() < 0.5
            else:
                value = Raw(rng.choice(EXPONENT_LITERALS))
        rec["c%03d" % column] = value
    return encode(rec, rng)[1:]


# Pieces of the long strings: escapes of every kind, controls, and text in several scripts.
LONG_PIECES = [
    "plain ASCII words ", "\"quoted\" ", "C:\\Program Files\\Dunmarrow\\ ", "line\nbreak ",
    "tab\tstop\t", "carriage\r\nreturn ", "bell\u0007 ", "form feed\u000c ", "NUL-free \u0001\u001f ",
    "Grüße aus München, ", "naïve café façade ", "Ελληνικά γράμματα ", "Русский текст, ",
    "日本語の文章です。", "中文文本内容，", "한국어 텍스트 ", "עברית ", "العربية ", "emoji 😀👍🏽🎉 ",
    "math ∑∫√∞ ", "currency €£¥₹ ", "a slash / and <tags> & ampersands ", "{\"json\":[1,2]} inside ",
]
LONG_TITLES = ["Release notes", "Über uns", "Customer \"feedback\"", "バグ報告", "Ticket #{n}",
               "Path C:\\temp\\{n}", "Résumé", "Line1\nLine2"]


def long_text(rng, low, high):
    """A JSON string literal of low to high bytes made of LONG_PIECES; each piece is written
    either as raw UTF-8 or with \\uXXXX escapes (surrogate pairs beyond the BMP)."""
    target = rng.randint(low, high)
    parts = []
    size = 0
    while size < target:
        piece = json.dumps(rng.choice(LONG_PIECES), ensure_ascii=rng.random() < 0.3)[1:-1]
        parts.append(piece)
        size += len(piece.encode("utf-8"))
    return Raw('"' + "".join(parts) + '"')


def make_longstr_body(rng):
    """One record of the longstr profile: a title, a long body, a comment, a language code
    and a count."""
    rec = {
        "title": fill(rng.choice(LONG_TITLES), rng),
        "body": long_text(rng, 512, 3072),
        "comment": long_text(rng, 100, 800) if rng.random() < 0.8 else None,
        "lang": rng.choice(["de", "en", "ja", "zh", "ko", "ru", "el", "he", "ar"]),
        "words": rng.randint(10, 600),
    }
    return encode(rec, rng)[1:]


PROFILES = {
    "events": make_body,
    "flat": make_flat_body,
    "wide": make_wide_body,
    "longstr": make_longstr_body,
}

USAGE = "usage: gen_ndjson.py [--profile %s] SIZE_MB OUTPUT\n" % "|".join(PROFILES)


def main(argv):
    args = list(argv[1:])
    profile = "events"
    for i, arg in enumerate(args):
        if arg == "--profile" or arg.startswith("--profile="):
            if "=" in arg:
                profile = arg.split("=", 1)[1]
                del args[i]
            elif i + 1 < len(args):
                profile = args[i + 1]
                del args[i:i + 2]
            else:
                sys.stderr.write(USAGE)
                return 2
            break
    if profile not in PROFILES:
        sys.stderr.write("gen_ndjson.py: unknown profile '%s'; one of: %s\n" % (profile, ", ".join(PROFILES)))
        return 2
    if len(args) != 2 or any(a.startswith("--") for a in args):
        sys.stderr.write(USAGE)
        return 2
    argv = [argv[0]] + args
    make_record_body = PROFILES[profile]

    try:
        size_mb = float(argv[1])
    except ValueError:
        size_mb = -1
    if not size_mb > 0 or size_mb == float("inf"):
        sys.stderr.write("gen_ndjson.py: SIZE_MB must be a positive number, got '%s'\n" % argv[1])
        return 2
    target = int(size_mb * MB)
    output = argv[2]

    rng = random.Random(RNG_CONSTANT)
    pool = [make_record_body(rng) for _ in range(POOL_SIZE)]
    # Gaps between events in milliseconds; a few long pauses among many short ones.
    gaps = [rng.choice([1, 3, 7, 12, 25, 40, 90, 250, 1200, 5000]) for _ in range(997)]

    day_ms = 86_400_000
    day_names = {}
    # 2024-03-01T00:00:00Z as days since the epoch; only the day part needs a calendar.
    first_day = 19783
    clock_ms = 0
    record_id = 1_000_000

    temp_name = "%s.tmp-%d" % (output, os.getpid())
    written = 0
    try:
        with open(temp_name, "wb") as out:
            while written < target:
                lines = []
                for body in rng.choices(pool, k=BATCH_LINES):
                    record_id += 1
                    clock_ms += gaps[record_id % 997]
                    day, ms = divmod(clock_ms, day_ms)
                    date = day_names.get(day)
                    if date is None:
                        date = (datetime.date(1970, 1, 1) + datetime.timedelta(days=first_day + day)).isoformat()
                        day_names[day] = date
                    seconds, ms = divmod(ms, 1000)
                    minutes, seconds = divmod(seconds, 60)
                    hours, minutes = divmod(minutes, 60)
                    lines.append('{"id":%d,"ts":"%sT%02d:%02d:%02d.%03dZ",%s\n'
                                 % (record_id, date, hours, minutes, seconds, ms, body))
                chunk = "".join(lines).encode("utf-8")
                if written + len(chunk) > target:
                    # Cut the last batch at a line end close to the target size.
                    cut = chunk.rfind(b"\n", 0, target - written) + 1
                    if cut == 0:
                        cut = chunk.find(b"\n") + 1
                    chunk = chunk[:cut]
                    target = written + len(chunk)  # ends the loop after this write
                out.write(chunk)
                written += len(chunk)
        os.replace(temp_name, output)
    except BaseException:
        if os.path.exists(temp_name):
            os.remove(temp_name)
        raise
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
