# JSON: a document of about 50 KB (records with names, tags and nested
# lists) is loaded into objects and walked, in rounds; the text and one
# round's objects are alive together.
import json


def make_document(n):
    records = []
    state = 77
    for i in range(n):
        state = (state * 1103515245 + 12345) % 2147483648
        records.append({
            "id": i,
            "name": "user%d" % (state % 100000),
            "active": state % 3 != 0,
            "tags": ["t%d" % ((state >> k) % 40) for k in range(0, 15, 5)],
            "scores": [(state >> k) % 1000 for k in range(4, 20, 4)],
            "manager": None if i % 7 else i // 7,
        })
    return json.dumps({"version": 3, "records": records})


def walk(node):
    """(nodes, sum of the integers, total length of the strings)."""
    if isinstance(node, dict):
        nodes, ints, chars = 1, 0, 0
        for key, value in node.items():
            n, i, c = walk(value)
            nodes, ints, chars = nodes + n, ints + i, chars + c + len(key)
        return nodes, ints, chars
    if isinstance(node, list):
        nodes, ints, chars = 1, 0, 0
        for value in node:
            n, i, c = walk(value)
            nodes, ints, chars = nodes + n, ints + i, chars + c
        return nodes, ints, chars
    if isinstance(node, bool) or node is None:
        return 1, 0, 0
    if isinstance(node, int):
        return 1, node, 0
    return 1, 0, len(node)


def load_and_walk(text, n):
    doc = json.loads(text)
    assert doc["version"] == 3 and len(doc["records"]) == n
    return walk(doc)


def run(rounds, n):
    text = make_document(n)
    total = (0, 0, 0)
    for _ in range(rounds):
        nodes, ints, chars = load_and_walk(text, n)
        total = (total[0] + nodes, total[1] + ints, total[2] + chars)
    return len(text), total


result = run(80, 360)
assert result == (46238, (403440, 62759600, 1328800)), result
print(result)
