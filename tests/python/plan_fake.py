"""A fake PlanValue tree served through the plan entries of the table, so that plan conversion
can be driven with any shape of values. Values are addressed by their index + 1."""
import ctypes

import morvane_loader as L

VP = ctypes.c_void_p
U64 = ctypes.c_uint64


class V:
    """One fake value: kind 0 record, 1 text, 2 list, 3 markup, 4 text for the callback."""

    def __init__(self, kind, name=None, text=None, tag=0, position=0, children=(), attrs=()):
        self.kind, self.name, self.text, self.tag = kind, name, text, tag
        self.position, self.children, self.attrs = position, list(children), list(attrs)


def _convert(value, type_tag):
    if value.text_buf is None:
        return None
    text = value.text_buf.value.decode("utf-8", "replace").strip(" \t")
    try:
        if type_tag == 1:
            return int(text)
        if type_tag == 2:
            return float(text)
        return {"true": 1, "1": 1, "false": 0, "0": 0}[text.lower()]
    except (ValueError, KeyError):
        return None


class FakePlan:
    """Entries 61-71, 77 and 78 answering for the tree under `root`."""

    def __init__(self, root):
        self.values = []
        self.buffers = []  # keeps every text handed out alive
        self._add(root)
        self.root = 1

    def _add(self, v):
        self.values.append(v)
        address = len(self.values)
        v.name_buf = self._buffer(v.name)
        v.text_buf = self._buffer(v.text)
        v.child_addresses = [self._add(c) for c in v.children]
        return address

    def _buffer(self, data):
        if data is None:
            return None
        if isinstance(data, str):
            data = data.encode()
        buf = ctypes.create_string_buffer(data, len(data) + 1)
        self.buffers.append(buf)
        return buf

    def v(self, address):
        return self.values[address - 1]

    def table(self, **more):
        v = self.v

        def at(a, i):
            kids = v(a).child_addresses
            return kids[i] if i < len(kids) else None

        def typed(ctype):
            def fn(a, out):
                got = _convert(v(a), {ctypes.c_int64: 1, ctypes.c_double: 2,
                                      ctypes.c_int32: 3}[ctype])
                if got is None or not out:
                    return 1
                ctype.from_address(out).value = got
                return 0
            return fn

        def snapshot(a, names, ncap, noff, values, vcap, voff):
            attrs = v(a).attrs
            need_n = sum(len(n.encode()) + 1 for n, _ in attrs)
            need_v = sum(len(x.encode()) + 1 for _, x in attrs)
            if not names or not ncap or not values or not vcap:
                return max(need_n, need_v)
            if not noff or not voff or ncap < need_n or vcap < need_v:
                return -1
            for buf, off, part in ((names, noff, 0), (values, voff, 1)):
                at_ = 0
                for i, pair in enumerate(attrs):
                    data = pair[part].encode() + b"\0"
                    ctypes.memmove(buf + at_, data, len(data))
                    ctypes.c_int64.from_address(off + 8 * i).value = at_
                    at_ += len(data)
                ctypes.c_int64.from_address(off + 8 * len(attrs)).value = at_
            return 0

        def address_of(buf):
            return ctypes.addressof(buf) if buf is not None else None

        entries = dict(
            morvane_plan_value_kind=(ctypes.CFUNCTYPE(ctypes.c_uint32, VP), lambda a: v(a).kind),
            morvane_plan_value_name=(ctypes.CFUNCTYPE(VP, VP), lambda a: address_of(v(a).name_buf)),
            morvane_plan_value_type_tag=(ctypes.CFUNCTYPE(ctypes.c_uint8, VP), lambda a: v(a).tag),
            morvane_plan_value_string=(ctypes.CFUNCTYPE(VP, VP),
                                       lambda a: address_of(v(a).text_buf)),
            morvane_plan_value_length=(ctypes.CFUNCTYPE(U64, VP),
                                       lambda a: len(v(a).text_buf.value) if v(a).text_buf else 0),
            morvane_plan_value_position=(ctypes.CFUNCTYPE(U64, VP), lambda a: v(a).position),
            morvane_plan_value_count=(ctypes.CFUNCTYPE(U64, VP), lambda a: len(v(a).children)),
            morvane_plan_value_at=(ctypes.CFUNCTYPE(VP, VP, U64), at),
            morvane_plan_value_int=(ctypes.CFUNCTYPE(ctypes.c_int, VP, VP), typed(ctypes.c_int64)),
            morvane_plan_value_float=(ctypes.CFUNCTYPE(ctypes.c_int, VP, VP),
                                      typed(ctypes.c_double)),
            morvane_plan_value_bool=(ctypes.CFUNCTYPE(ctypes.c_int, VP, VP),
                                     typed(ctypes.c_int32)),
            morvane_plan_value_attribute_count=(ctypes.CFUNCTYPE(U64, VP),
                                                lambda a: len(v(a).attrs)),
            morvane_plan_value_attributes_snapshot=(
                ctypes.CFUNCTYPE(ctypes.c_int64, VP, VP, U64, VP, VP, U64, VP), snapshot),
        )
        entries.update(more)
        return L.FakeTable(**entries)
