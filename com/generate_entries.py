#!/usr/bin/env python3
"""Generates the COM face of the driver from com/ZorvekScope.entries.

    generate_entries.py [--all-built] <table> <output directory>

Writes into <output directory> (a file is rewritten only when its text
changes, so a re-run does not rebuild what did not change):

  IviInterfaces.h                   the enumerations and the interfaces as
                                    abstract classes in vtable order, each
                                    with its IID (ZV_DECLARE_IID)
  <Class>Entries.h                  per class: the forwarder base of every
                                    interface (__I<Interface><T>), and the
                                    macros ZV_<CLASS>_BASES,
                                    ZV_<CLASS>_COM_MAP_ENTRIES,
                                    ZV_<CLASS>_INTERFACE_IIDS and
                                    ZV_<CLASS>_ENTRY_DECLARATIONS
  <Class>EntryDefinitions.inc       per class: the entry functions, one
                                    statement each over the frame of
                                    com/EntryFrame.h
  <Class>EntrySweep.h               per class: the built entries as data for
                                    the tests (call thunks, defaults) and
                                    macros that override or define every body

With --all-built every row counts as built and the macros are named
ZV_ALLBUILT_<CLASS>_...: the tests compile and run that variant over stand-in
classes, so the rows whose bodies come later are checked already.

Only the Python standard library is used. A malformed table stops the
generator with a message naming the line.
"""

from __future__ import annotations

import os
import re
import sys
from dataclasses import dataclass, field

SCALAR_TYPES = {
    "long": "LONG",
    "double": "double",
    "VARIANT_BOOL": "VARIANT_BOOL",
    "BSTR": "BSTR",
    "SAFEARRAY(double)": "SAFEARRAY*",
}


class TableError(Exception):
    pass


# ---------------------------------------------------------------- table model


@dataclass
class Param:
    name: str
    direction: str  # "in" or "out"
    type: str  # as written in the table


@dataclass
class Method:
    interface: str  # the declaring interface
    name: str
    params: list[Param]
    init_check: bool
    null_check: list[str]
    sim: bool
    template: str | None
    template_args: list[str]
    response: str | None
    sim_key: str | None
    sim_default: str | None
    built: bool
    line: int

    @property
    def entry(self) -> str:
        return f"{self.interface}_{self.name}"

    @property
    def full_name(self) -> str:
        name = self.name
        if name.startswith("put_") or name.startswith("get_"):
            name = name[4:]
        return f"{self.interface}.{name}"

    @property
    def is_getter(self) -> bool:
        return self.name.startswith("get_")

    @property
    def is_setter(self) -> bool:
        return self.name.startswith("put_")


@dataclass
class Interface:
    name: str
    base: str
    iid: str
    methods: list[Method] = field(default_factory=list)


@dataclass
class ComClass:
    name: str
    bases: list[str] = field(default_factory=list)
    map: list[tuple[str, str | None]] = field(default_factory=list)


@dataclass
class Table:
    enums: dict[str, list[tuple[str, int]]] = field(default_factory=dict)
    interfaces: dict[str, Interface] = field(default_factory=dict)
    classes: list[ComClass] = field(default_factory=list)

    def vtable(self, name: str) -> list[Method]:
        """Every method of the interface in vtable order, bases first."""
        if name == "IUnknown":
            return []
        interface = self.interfaces[name]
        return self.vtable(interface.base) + interface.methods

    def chain(self, name: str) -> list[str]:
        """The interface and its bases, most derived first, IUnknown left out."""
        result = []
        while name != "IUnknown":
            result.append(name)
            name = self.interfaces[name].base
        return result


# ---------------------------------------------------------------- parsing


def split_columns(text: str) -> list[str]:
    """Splits a row at '|' outside double-quoted strings (\\" does not end one)."""
    columns, current, quoted, i = [], [], False, 0
    while i < len(text):
        ch = text[i]
        if quoted and ch == "\\" and i + 1 < len(text):
            current.append(text[i : i + 2])
            i += 2
            continue
        if ch == '"':
            quoted = not quoted
        if ch == "|" and not quoted:
            columns.append("".join(current).strip())
            current = []
        else:
            current.append(ch)
        i += 1
    if quoted:
        raise TableError("unterminated string")
    columns.append("".join(current).strip())
    return columns


def unquote(text: str) -> str:
    """The value of a double-quoted table string."""
    if len(text) < 2 or text[0] != '"' or text[-1] != '"':
        raise TableError(f"expected a string in double quotes: {text}")
    body, out, i = text[1:-1], [], 0
    while i < len(body):
        ch = body[i]
        if ch == "\\" and i + 1 < len(body):
            nxt = body[i + 1]
            if nxt in '"\\':
                out.append(nxt)
            elif nxt == "n":
                out.append("\n")
            else:
                out.append(ch + nxt)
            i += 2
            continue
        if ch == '"':
            raise TableError(f"unescaped double quote inside {text}")
        out.append(ch)
        i += 1
    return "".join(out)


def parse_params(text: str) -> list[Param]:
    if text == "-":
        return []
    params = []
    for part in text.split(";"):
        m = re.fullmatch(r"\s*(\w+)\s*:\s*(in|out)\s+(.+?)\s*", part)
        if not m:
            raise TableError(f"bad parameter: {part.strip()}")
        params.append(Param(m.group(1), m.group(2), m.group(3)))
    return params


def parse_checks(text: str) -> tuple[bool, list[str], bool]:
    init, null, sim = False, [], False
    if text == "-":
        return init, null, sim
    for part in (p.strip() for p in text.split(";")):
        if part == "init":
            init = True
        elif part == "sim":
            sim = True
        else:
            m = re.fullmatch(r"null\((.+)\)", part)
            if not m:
                raise TableError(f"bad check: {part}")
            null = [n.strip() for n in m.group(1).split(",")]
    return init, null, sim


def parse_sim(text: str) -> tuple[str | None, str | None]:
    if text == "-":
        return None, None
    m = re.fullmatch(r'("(?:[^"\\]|\\.)*")\s*(?:;\s*(.+))?', text)
    if not m:
        raise TableError(f"bad simulation column: {text}")
    return unquote(m.group(1)), m.group(2)


def parse_table(path: str) -> Table:
    table = Table()
    block = None  # ("enum", name) / ("interface", name) / ("class", ComClass)
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, raw in enumerate(lines, 1):
        try:
            if not raw.strip() or raw.lstrip().startswith("#"):
                continue
            if not raw[0].isspace():
                words = raw.split()
                if words[0] == "enum" and len(words) == 2:
                    table.enums[words[1]] = []
                    block = ("enum", words[1])
                elif words[0] == "interface" and len(words) == 5 and words[2] == ":":
                    name, base, iid = words[1], words[3], words[4]
                    if name in table.interfaces:
                        raise TableError(f"interface {name} declared twice")
                    table.interfaces[name] = Interface(name, base, iid)
                    block = ("interface", name)
                elif words[0] == "class" and len(words) == 2:
                    com_class = ComClass(words[1])
                    table.classes.append(com_class)
                    block = ("class", com_class)
                else:
                    raise TableError(f"unknown block: {raw.strip()}")
                continue
            if block is None:
                raise TableError("indented line outside a block")
            kind, owner = block
            text = raw.strip()
            if kind == "enum":
                m = re.fullmatch(r"(\w+)\s*=\s*(-?\d+)", text)
                if not m:
                    raise TableError(f"bad enum member: {text}")
                table.enums[owner].append((m.group(1), int(m.group(2))))
            elif kind == "class":
                words = text.split()
                if words[0] == "bases":
                    owner.bases.extend(words[1:])
                elif words[0] == "map" and len(words) == 2:
                    owner.map.append((words[1], None))
                elif words[0] == "map" and len(words) == 4 and words[2] == "via":
                    owner.map.append((words[1], words[3]))
                else:
                    raise TableError(f"bad class line: {text}")
            else:
                table.interfaces[owner].methods.append(parse_row(owner, text, number))
        except TableError as error:
            raise TableError(f"{path}:{number}: {error}") from None
    try:
        check_table(table)
    except TableError as error:
        raise TableError(f"{path}: {error}") from None
    return table


def parse_row(interface: str, text: str, number: int) -> Method:
    columns = split_columns(text)
    if len(columns) != 8:
        raise TableError(f"a row has 8 columns, this one {len(columns)}")
    name, params, checks, template, args, response, sim, status = columns
    if not re.fullmatch(r"\w+", name):
        raise TableError(f"bad method name: {name}")
    init, null, sim_step = parse_checks(checks)
    key, default = parse_sim(sim)
    if status not in ("built", "later"):
        raise TableError(f"status is 'built' or 'later', not {status}")
    return Method(
        interface=interface,
        name=name,
        params=parse_params(params),
        init_check=init,
        null_check=null,
        sim=sim_step,
        template=None if template == "-" else unquote(template),
        template_args=[] if args == "-" else [a.strip() for a in args.split(",")],
        response=None if response == "-" else unquote(response),
        sim_key=key,
        sim_default=default,
        built=status == "built",
        line=number,
    )


def check_table(table: Table) -> None:
    """Every rule of the format that the text alone does not enforce."""
    members = set()
    for enum, values in table.enums.items():
        for member, _ in values:
            if member in members:
                raise TableError(f"enum member {member} declared twice")
            members.add(member)
    for interface in table.interfaces.values():
        if interface.base != "IUnknown" and interface.base not in table.interfaces:
            raise TableError(f"interface {interface.name}: unknown base {interface.base}")
        seen = set()
        for method in interface.methods:
            where = f"line {method.line} ({method.entry})"
            if method.name in seen:
                raise TableError(f"{where}: method declared twice")
            seen.add(method.name)
            for param in method.params:
                cpp_type(table, param.type)
            outs = [p.name for p in method.params if p.direction == "out"]
            if method.null_check != outs:
                raise TableError(f"{where}: the null check covers the out parameters {outs}")
            if method.sim != (method.sim_key is not None):
                raise TableError(f"{where}: 'sim' and the simulation key go together")
            if method.sim_key is not None:
                if method.sim_key != method.full_name:
                    raise TableError(f"{where}: the simulation key is the full name {method.full_name}")
                if not (method.is_getter or method.is_setter):
                    raise TableError(f"{where}: only property accessors simulate")
                if method.is_getter != (method.sim_default is not None):
                    raise TableError(f"{where}: a simulated getter, and only it, has a default")
                value_param(method)
            if method.response is not None and method.template is None:
                raise TableError(f"{where}: a response format needs a command template")
            if method.template is None and method.template_args:
                raise TableError(f"{where}: template arguments without a template")
            names = {p.name for p in method.params if p.direction == "in"}
            for arg in method.template_args:
                if arg not in names and arg not in ("index+1", "name"):
                    raise TableError(f"{where}: unknown template argument {arg}")
    for com_class in table.classes:
        for name in com_class.bases + [m for m, _ in com_class.map] + [v for _, v in com_class.map if v]:
            if name not in table.interfaces:
                raise TableError(f"class {com_class.name}: unknown interface {name}")


# ---------------------------------------------------------------- C++ spelling


def cpp_type(table: Table, type_name: str) -> str:
    """The C++ type of an in parameter of the table type."""
    if type_name in SCALAR_TYPES:
        return SCALAR_TYPES[type_name]
    if type_name in table.enums:
        return type_name
    if type_name in table.interfaces:
        return f"{type_name}*"
    raise TableError(f"unknown type {type_name}")


def param_type(table: Table, param: Param) -> str:
    base = cpp_type(table, param.type)
    return f"{base}*" if param.direction == "out" else base


def param_list(table: Table, method: Method, named: bool = True) -> str:
    return ", ".join(
        f"{param_type(table, p)} {p.name}" if named else param_type(table, p) for p in method.params
    )


def arg_list(method: Method) -> str:
    return ", ".join(p.name for p in method.params)


def cpp_string(text: str) -> str:
    """A C++ string literal holding exactly the text."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20 or ord(ch) > 0x7E:
            raise TableError(f"character {ord(ch):#x} in a string")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def value_param(method: Method) -> Param:
    """The property value of an accessor: its last parameter."""
    if not method.params:
        raise TableError(f"{method.entry}: an accessor has a value parameter")
    param = method.params[-1]
    expected = "out" if method.is_getter else "in"
    if param.direction != expected:
        raise TableError(f"{method.entry}: the value of the accessor is an {expected} parameter")
    return param


def cache_type(table: Table, param: Param) -> str:
    """The value type of the property's cache entry."""
    if param.type == "VARIANT_BOOL":
        return "VARIANT_BOOL"
    if param.type in ("long", "double", "BSTR") or param.type in table.enums:
        return cpp_type(table, param.type)
    raise TableError(f"no cache entry for the type {param.type}")


def default_value(table: Table, method: Method) -> str:
    """The getter default as a C++ expression of the cache type."""
    param = value_param(method)
    text = method.sim_default
    if param.type == "BSTR":
        return "u" + cpp_string(unquote(text))
    if param.type == "double":
        return repr(float(text))
    number = int(text)
    if param.type == "long":
        return str(number)
    if param.type == "VARIANT_BOOL":
        return f"static_cast<VARIANT_BOOL>({number})"
    return f"static_cast<{param.type}>({number})"


def format_argument(table: Table, method: Method, arg: str) -> str:
    """One argument of the command template, as FormatToString takes it."""
    if arg == "index+1":
        return "static_cast<LONG>(pThis->m_index + 1)"
    if arg == "name":
        return "pThis->m_physicalName"
    param = next(p for p in method.params if p.name == arg)
    if param.type == "VARIANT_BOOL" or param.type in table.enums:
        return f"static_cast<LONG>({arg})"
    return arg


def param_wrapper(table: Table, param: Param) -> str:
    """The frame's view of one parameter (trace record, null check, zeroing)."""
    name = cpp_string(param.name)
    if param.direction == "in":
        return f"zv::entry::In<{cpp_type(table, param.type)}>{{{name}, {param.name}}}"
    if param.type == "SAFEARRAY(double)":
        return f"zv::entry::OutArray{{{name}, {param.name}}}"
    zero = "true" if param.name == "val" else "false"
    return f"zv::entry::Out<{cpp_type(table, param.type)}>{{{name}, {param.name}, {zero}}}"


# ---------------------------------------------------------------- IviInterfaces.h

HEADER_NOTE = "// Generated by com/generate_entries.py from com/ZorvekScope.entries; do not edit.\n"


def emit_interfaces(table: Table) -> str:
    out = [HEADER_NOTE]
    out.append(
        "//\n"
        "// The IVI-COM interfaces of the driver and channel objects, as abstract\n"
        "// classes in vtable order (IUnknown's three methods first, then a base\n"
        "// interface's methods, then the interface's own), each with its IID, and the\n"
        "// enumerations their methods take. The enumerations have the IVI published\n"
        "// values and travel as 32-bit integers.\n"
        "#pragma once\n\n"
        '#include "core/Guids.h"\n'
        '#include "platform/ComObject.h"\n'
        '#include "platform/ComTypes.h"\n\n'
    )
    out.append("// ---------------------------------------------------------------- enumerations\n")
    for name, values in table.enums.items():
        out.append(f"enum {name} : LONG {{\n")
        for member, value in values:
            out.append(f"  {member} = {value},\n")
        out.append("};\n")
    out.append("\n// ---------------------------------------------------------------- interfaces\n")
    for name in table.interfaces:
        out.append(f"class {name};\n")
    for interface in ordered_interfaces(table):
        out.append(f"\nclass {interface.name} : public {interface.base} {{\n public:\n")
        for method in interface.methods:
            out.append(f"  virtual HRESULT {method.name}({param_list(table, method)}) = 0;\n")
        out.append(f"\n protected:\n  ~{interface.name}() = default;\n}};\n")
    out.append("\n")
    for interface in table.interfaces.values():
        out.append(f"ZV_DECLARE_IID({interface.name}, {interface.iid})\n")
    return "".join(out)


def ordered_interfaces(table: Table) -> list[Interface]:
    """The interfaces with every base before the interfaces derived from it."""
    done, result = set(), []

    def visit(name: str) -> None:
        if name == "IUnknown" or name in done:
            return
        visit(table.interfaces[name].base)
        done.add(name)
        result.append(table.interfaces[name])

    for name in table.interfaces:
        visit(name)
    return result


# ---------------------------------------------------------------- <Class>Entries.h


# "ZV_", or "ZV_ALLBUILT_" for the all-built variant, so that a test can use
# both variants in one translation unit.
MACRO_ROOT = "ZV_"


def macro_prefix(com_class: ComClass) -> str:
    return MACRO_ROOT + com_class.name.upper()


def macro(name: str, lines: list[str]) -> str:
    if not lines:
        return f"#define {name}\n"
    body = " \\\n".join("  " + line for line in lines)
    return f"#define {name} \\\n{body}\n"


def class_methods(table: Table, com_class: ComClass) -> list[Method]:
    """Every method reached through the class's interfaces, each entry once."""
    seen, result = set(), []
    for base in com_class.bases:
        for method in table.vtable(base):
            if method.entry not in seen:
                seen.add(method.entry)
                result.append(method)
    return result


def emit_forwarder(table: Table, interface: Interface) -> str:
    out = [
        f"template <class T>\n"
        f"class __{interface.name} : public {interface.name} {{\n public:\n"
    ]
    for method in table.vtable(interface.name):
        if method.built:
            out.append(
                f"  HRESULT {method.name}({param_list(table, method)}) override {{\n"
                f"    return zv::entry::Forward([&] {{ return T::{method.entry}(static_cast<T*>(this)"
                + (f", {arg_list(method)}" if method.params else "")
                + "); });\n  }\n"
            )
        else:
            out.append(
                f"  HRESULT {method.name}({param_list(table, method, named=False)}) override {{ return E_NOTIMPL; }}\n"
            )
    out.append(f"\n protected:\n  ~__{interface.name}() = default;\n}};\n")
    return "".join(out)


def emit_class_header(table: Table, com_class: ComClass) -> str:
    prefix = macro_prefix(com_class)
    cls = com_class.name
    out = [HEADER_NOTE]
    out.append(
        f"//\n"
        f"// The COM face of {cls}: one forwarder base per interface, which hands\n"
        f"// every call to the class's entry function (the IIviDriver methods of every\n"
        f"// interface to the IIviDriver entries, the IIviComponentIdentity methods to\n"
        f"// those entries) and turns any exception into an HRESULT; a method whose\n"
        f"// body is not written yet answers E_NOTIMPL. The macros give the class its\n"
        f"// base list, its COM map rows, the IIDs it answers and, inside the class\n"
        f"// body, the declarations of the entries and of the bodies:\n"
        f"//\n"
        f"//   class {cls} : public <framework base>, {prefix}_BASES {{\n"
        f"//    public:\n"
        f"//     BEGIN_COM_MAP({cls}) ... {prefix}_COM_MAP_ENTRIES END_COM_MAP()\n"
        f"//     {prefix}_ENTRY_DECLARATIONS\n"
        f"//   }};\n"
        f"#pragma once\n\n"
        f'#include "com/EntryBoundary.h"\n'
        f'#include "com/IviInterfaces.h"\n\n'
        f"class {cls};\n\n"
    )
    for base in com_class.bases:
        out.append(emit_forwarder(table, table.interfaces[base]))
        out.append("\n")
    out.append(macro(f"{prefix}_BASES", [", ".join(f"public __{b}<{cls}>" for b in com_class.bases)]))
    out.append("\n")
    rows = []
    for interface, via in com_class.map:
        rows.append(f"COM_INTERFACE_ENTRY2({interface}, {via})" if via else f"COM_INTERFACE_ENTRY({interface})")
    out.append(macro(f"{prefix}_COM_MAP_ENTRIES", rows))
    out.append("\n")
    out.append(
        macro(f"{prefix}_INTERFACE_IIDS", [", ".join(f"&{table.interfaces[i].iid}" for i, _ in com_class.map)])
    )
    out.append("\n")
    declarations = []
    for method in class_methods(table, com_class):
        if not method.built:
            continue
        params = param_list(table, method)
        declarations.append(
            f"static HRESULT {method.entry}({cls}* pThis" + (f", {params}" if params else "") + ");"
        )
        declarations.append(f"virtual HRESULT {method.entry}Impl({params});")
    out.append(macro(f"{prefix}_ENTRY_DECLARATIONS", declarations))
    return "".join(out)


# ---------------------------------------------------------------- <Class>EntryDefinitions.inc


def emit_entry(table: Table, com_class: ComClass, method: Method) -> str:
    cls = com_class.name
    interface = table.interfaces[method.interface]
    params = param_list(table, method)
    steps = []
    steps.append("zv::entry::kInitCheck" if method.init_check else "zv::entry::kNoInitCheck")
    if method.sim:
        value = value_param(method)
        ctype = cache_type(table, value)
        if method.is_getter:
            steps.append(f"zv::entry::SimulatedGet<{ctype}>{{{value.name}, {default_value(table, method)}}}")
        else:
            steps.append(f"zv::entry::SimulatedPut<{ctype}>{{{value.name}}}")
    else:
        steps.append("zv::entry::kNoSimulation")
    if method.template is not None:
        args = "".join(", " + format_argument(table, method, a) for a in method.template_args)
        response = cpp_string(method.response) if method.response is not None else "nullptr"
        steps.append(
            "zv::entry::MakeCommand([&](CString& command, IEnumFormatter* formatter) {\n"
            f"        return CFormattedIo::FormatToString(&command, formatter, {cpp_string(method.template)}{args});\n"
            f"      }}, {response})"
        )
    else:
        steps.append("zv::entry::kNoCommand")
    steps.append(f"[&] {{ return pThis->{method.entry}Impl({arg_list(method)}); }}")
    steps.extend(param_wrapper(table, p) for p in method.params)
    return (
        f"HRESULT {cls}::{method.entry}({cls}* pThis" + (f", {params}" if params else "") + ") {\n"
        f"  static const CMethodInfo info({interface.iid}, {cpp_string(method.interface)}, {cpp_string(method.name)});\n"
        f"  return zv::entry::Run(pThis, info,\n      " + ",\n      ".join(steps) + ");\n}\n"
    )


def emit_definitions(table: Table, com_class: ComClass) -> str:
    out = [HEADER_NOTE]
    out.append(
        f"//\n// The entry functions of {com_class.name}; included by one source file of\n"
        f"// com/ after the class and com/EntryFrame.h.\n\n"
    )
    for method in class_methods(table, com_class):
        if method.built:
            out.append(emit_entry(table, com_class, method))
            out.append("\n")
    return "".join(out)


# ---------------------------------------------------------------- <Class>EntrySweep.h


def sweep_value(table: Table, param: Param, variant: int) -> str:
    """An in value for a test call: variant 0 and 1 give two different values."""
    t = param.type
    if t == "BSTR":
        return f"::zv::entry::SweepText({variant})"
    if t == "double":
        return f"::zv::entry::kSweepDoubles[{variant}]"
    if t == "long":
        return f"::zv::entry::kSweepLongs[{variant}]"
    if t == "VARIANT_BOOL":
        return f"::zv::entry::kSweepBools[{variant}]"
    if t in table.enums:
        return f"static_cast<{t}>(::zv::entry::kSweepLongs[{variant}])"
    raise TableError(f"no test value for the in type {t}")


def sweep_kind(table: Table, param: Param) -> str:
    t = param.type
    if t == "SAFEARRAY(double)":
        return "kArray"
    if t == "BSTR":
        return "kText"
    if t == "double":
        return "kDouble"
    if t == "VARIANT_BOOL":
        return "kBool"
    if t == "long" or t in table.enums:
        return "kLong"
    if t in table.interfaces:
        return "kInterface"
    raise TableError(f"no test storage for the type {t}")


def sweep_slot(table: Table, param: Param, index: int) -> str:
    """The test storage of an out parameter."""
    kind = sweep_kind(table, param)
    slot = {
        "kArray": f"&v.arrays[{index}]",
        "kText": f"&v.texts[{index}]",
        "kDouble": f"&v.doubles[{index}]",
        "kBool": f"&v.bools[{index}]",
        "kLong": f"&v.longs[{index}]",
        "kInterface": f"&v.interfaces[{index}]",
    }[kind]
    if param.type in table.enums:
        return f"reinterpret_cast<{param.type}*>({slot})"
    if kind == "kInterface":
        return f"reinterpret_cast<{param.type}**>({slot})"
    return slot


def sweep_default(table: Table, method: Method) -> str:
    if not (method.sim and method.is_getter):
        return "::zv::entry::SweepDefault{}"
    value = value_param(method)
    if value.type == "BSTR":
        return f"::zv::entry::SweepDefault{{0, 0.0, {cpp_string(unquote(method.sim_default))}}}"
    if value.type == "double":
        return f"::zv::entry::SweepDefault{{0, {default_value(table, method)}, nullptr}}"
    return f"::zv::entry::SweepDefault{{{int(method.sim_default)}, 0.0, nullptr}}"


def emit_sweep(table: Table, com_class: ComClass) -> str:
    cls = com_class.name
    prefix = macro_prefix(com_class)
    out = [HEADER_NOTE]
    out.append(
        f"//\n"
        f"// The built entries of {cls} as data for the tests: per entry its names,\n"
        f"// steps and simulation default, and two thunks that call it through its\n"
        f"// interface with test values (out pointers null where SweepValues::nullMask\n"
        f"// says). {prefix}_BODY_OVERRIDES(WRAP) overrides every body inside a class\n"
        f"// derived from {cls}, and {prefix}_BODY_DEFINITIONS(WRAP) defines them\n"
        f"// outside the class; each body is `return WRAP(<Interface>_<Method>Impl,\n"
        f"// (<arguments>));`.\n"
        f"#pragma once\n\n"
        f"#include <vector>\n\n"
        f'#include "tests/com/EntrySweepSupport.h"\n\n'
        f"inline const std::vector<::zv::entry::SweepRow<{cls}>>& {cls}SweepRows() {{\n"
        f"  static const std::vector<::zv::entry::SweepRow<{cls}>> rows = {{\n"
    )
    overrides, definitions = [], []
    for method in class_methods(table, com_class):
        if not method.built:
            continue
        via = next(b for b in com_class.bases if method.interface in table.chain(b))
        outs = [p for p in method.params if p.direction == "out"]
        calls = []
        for variant in (0, 1):
            args, out_index = [], 0
            for p in method.params:
                if p.direction == "in":
                    args.append(sweep_value(table, p, variant))
                else:
                    slot = sweep_slot(table, p, out_index)
                    args.append(f"(v.nullMask & (1u << {out_index})) ? nullptr : {slot}")
                    out_index += 1
            calls.append(
                f"::zv::entry::MakeSweepCall<{cls}, {via}>([]([[maybe_unused]] ::zv::entry::SweepValues& v, "
                f"{via}* i) -> HRESULT {{ return i->{method.name}({', '.join(args)}); }})"
            )
        sim_kind = "kNone"
        if method.sim:
            sim_kind = "kGet" if method.is_getter else "kPut"
        value_kind = "kLong"
        if method.sim:
            value_kind = sweep_kind(table, value_param(method))
        out_names = ", ".join(cpp_string(p.name) for p in outs)
        out_kinds = ", ".join(f"::zv::entry::SweepOut::{sweep_kind(table, p)}" for p in outs)
        out.append(
            f"    {{{cpp_string(method.interface)}, {cpp_string(method.name)}, {cpp_string(method.full_name)}, "
            f"{cpp_string(via)}, {'true' if method.init_check else 'false'}, "
            f"::zv::entry::SweepSim::{sim_kind}, ::zv::entry::SweepOut::{value_kind}, {sweep_default(table, method)}, "
            f"{'true' if method.template is not None else 'false'}, "
            f"{cpp_string(method.template) if method.template is not None else 'nullptr'}, "
            f"{cpp_string(method.response) if method.response is not None else 'nullptr'},\n"
            f"     {{{out_names}}}, {{{out_kinds}}},\n"
            f"     {{{calls[0]},\n      {calls[1]}}}}},\n"
        )
        named = param_list(table, method)
        args = arg_list(method)
        overrides.append(f"HRESULT {method.entry}Impl({named}) override {{ return WRAP({method.entry}Impl, ({args})); }}")
        definitions.append(f"HRESULT {cls}::{method.entry}Impl({named}) {{ return WRAP({method.entry}Impl, ({args})); }}")
    out.append("  };\n  return rows;\n}\n\n")
    out.append(macro(f"{prefix}_BODY_OVERRIDES(WRAP)", overrides))
    out.append("\n")
    out.append(macro(f"{prefix}_BODY_DEFINITIONS(WRAP)", definitions))
    return "".join(out)


# ---------------------------------------------------------------- main


def write_if_changed(path: str, text: str) -> None:
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv: list[str]) -> int:
    args = argv[1:]
    all_built = "--all-built" in args
    args = [a for a in args if a != "--all-built"]
    if len(args) != 2:
        print("usage: generate_entries.py [--all-built] <table> <output directory>", file=sys.stderr)
        return 2
    table_path, out_dir = args
    try:
        table = parse_table(table_path)
        if all_built:
            global MACRO_ROOT
            MACRO_ROOT = "ZV_ALLBUILT_"
            for interface in table.interfaces.values():
                for method in interface.methods:
                    method.built = True
        outputs = {"IviInterfaces.h": emit_interfaces(table)}
        for com_class in table.classes:
            outputs[f"{com_class.name}Entries.h"] = emit_class_header(table, com_class)
            outputs[f"{com_class.name}EntryDefinitions.inc"] = emit_definitions(table, com_class)
            outputs[f"{com_class.name}EntrySweep.h"] = emit_sweep(table, com_class)
    except TableError as error:
        print(f"generate_entries.py: {error}", file=sys.stderr)
        return 1
    os.makedirs(out_dir, exist_ok=True)
    for name, text in outputs.items():
        write_if_changed(os.path.join(out_dir, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
