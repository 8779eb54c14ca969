# SPDX-License-Identifier: MIT
# End-to-end tests of the qorvmustache program: one case per run.
#   cmake -DTOOL=path -DWORK=dir -DVERSION=x.y.z -DCASE=name [-DEMULATOR=cmd,arg] [-DLIMITS=ON] [-DYAML=ON]
#     -P tool_test.cmake
# LIMITS runs the cases that set a small stack or address space for the
# program; sanitizers and emulators need more of both. YAML says that the
# program was built to read YAML data.
# Each case writes its files into a fresh WORK/CASE, runs the program there
# (partials resolve relative to the working directory) and checks the exit
# code, standard output and standard error byte for byte. Every
# if(CASE STREQUAL "name") branch below is a case: tests/CMakeLists.txt makes
# it the test tool.name.
cmake_minimum_required(VERSION 3.22)
foreach(var TOOL WORK VERSION CASE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "tool_test.cmake needs -D${var}=...")
  endif()
endforeach()

# A cross build runs the program through its emulator.
string(REPLACE "," ";" EMULATOR "${EMULATOR}")
set(dir ${WORK}/${CASE})
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir})
set(failures "")

function(put name content)
  file(WRITE ${dir}/${name} "${content}")
endfunction()

# run(ARGS a b ... [INPUT file] [OUTPUT file] [TIMEOUT seconds] [WRAP command ...]):
# sets rc, out and err. WRAP runs the program through a command, such as a
# shell that sets a resource limit first.
function(run)
  cmake_parse_arguments(RUN "" "INPUT;OUTPUT;TIMEOUT" "ARGS;WRAP" ${ARGN})
  if(NOT DEFINED RUN_TIMEOUT)
    set(RUN_TIMEOUT 30)
  endif()
  set(extra)
  if(DEFINED RUN_INPUT)
    list(APPEND extra INPUT_FILE ${RUN_INPUT})
  endif()
  if(DEFINED RUN_OUTPUT)
    list(APPEND extra OUTPUT_FILE ${RUN_OUTPUT})
  else()
    list(APPEND extra OUTPUT_VARIABLE o)
  endif()
  # A hang (a partial cycle followed forever) fails the case instead of the CI.
  execute_process(COMMAND ${RUN_WRAP} ${EMULATOR} ${TOOL} ${RUN_ARGS} WORKING_DIRECTORY ${dir} TIMEOUT ${RUN_TIMEOUT}
    RESULT_VARIABLE r ERROR_VARIABLE e ${extra})
  set(rc "${r}" PARENT_SCOPE)
  set(out "${o}" PARENT_SCOPE)
  set(err "${e}" PARENT_SCOPE)
  set(ran "qorvmustache ${RUN_ARGS}" PARENT_SCOPE)
endfunction()

function(fail what)
  set(failures "${failures}[${ran}] ${what}\n" PARENT_SCOPE)
endfunction()

macro(expect_eq what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    fail("${what}: expected\n[${expected}]\nbut got\n[${actual}]")
  endif()
endmacro()

macro(expect_contains what actual needle)
  string(FIND "${actual}" "${needle}" at)
  if(at EQUAL -1)
    fail("${what}: expected to contain\n[${needle}]\nbut got\n[${actual}]")
  endif()
endmacro()

macro(expect_file name expected)
  if(NOT EXISTS ${dir}/${name})
    fail("${name} is missing")
  else()
    file(READ ${dir}/${name} content)
    expect_eq("${name}" "${content}" "${expected}")
  endif()
endmacro()

# A template with a variable that needs escaping, a section, an inverted
# section and an indented partial found through the ".mustache" fallback.
macro(write_site)
  put(page.mustache "<h1>{{title}}</h1>\n<ul>\n  {{>items}}\n</ul>\n{{^footer}}no footer\n{{/footer}}")
  put(items.mustache "{{#list}}<li>{{.}}</li>\n{{/list}}<li>end</li>\n\n")
  put(base.json [=[{"title": "Base", "list": ["a"], "footer": false}]=])
  put(site.json [=[{"title": "Tom & Jerry's", "list": ["x", "y"]}]=])
endmacro()
set(site_page "<h1>Tom &amp; Jerry&apos;s</h1>\n<ul>\n  <li>x</li>\n  <li>y</li>\n  <li>end</li>\n\n</ul>\nno footer\n")

if(CASE STREQUAL "stdout")
  # Documents merge in order: site.json's title and list win over base.json's.
  # The render's blank lines ("\n\n\n" after the partial) collapse into one.
  write_site()
  run(ARGS page.mustache base.json site.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "${site_page}")
  expect_eq("stderr" "${err}" "")
  # The template is also found as NAME.mustache.
  run(ARGS page base.json site.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "${site_page}")
  # Without documents the data is an empty object and partials still load.
  run(ARGS page)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "<h1></h1>\n<ul>\n  <li>end</li>\n\n</ul>\nno footer\n")

elseif(CASE STREQUAL "stdin")
  # "-" reads one document from standard input, in its place in the order.
  write_site()
  put(stdin.json [=[{"title": "From stdin", "list": []}]=])
  run(ARGS page.mustache base.json - INPUT ${dir}/stdin.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "<h1>From stdin</h1>\n<ul>\n  <li>end</li>\n\n</ul>\nno footer\n")
  run(ARGS page.mustache - site.json INPUT ${dir}/stdin.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "${site_page}")

elseif(CASE STREQUAL "output-file")
  # -o replaces an existing file's content; nothing goes to standard output.
  write_site()
  put(out.html "old content that is longer than the new one ................................................................................")
  run(ARGS -o out.html page.mustache base.json site.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "")
  expect_eq("stderr" "${err}" "")
  expect_file(out.html "${site_page}")
  run(ARGS page.mustache base.json site.json --output=new.html)
  expect_eq("exit code" "${rc}" 0)
  expect_file(new.html "${site_page}")
  # A failed render creates nothing, so "-o X X" where only X.mustache
  # exists renders X.mustache rather than an empty X made first; once X
  # exists, it is the template and is replaced by its own render.
  run(ARGS -o created.html missing)
  expect_eq("exit code" "${rc}" 1)
  if(EXISTS ${dir}/created.html)
    fail("a failed render created its output")
  endif()
  put(X.mustache "{{title}} from X.mustache\n")
  run(ARGS X site.json)
  set(rendered "${out}")
  expect_eq("stdout" "${rendered}" "Tom &amp; Jerry&apos;s from X.mustache\n")
  run(ARGS -o X X site.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stderr" "${err}" "")
  expect_file(X "${rendered}")
  put(X "{{! now the template }}{{title}} from X\n")
  run(ARGS X site.json)
  set(rendered "${out}")
  run(ARGS -o X X site.json)
  expect_eq("exit code" "${rc}" 0)
  expect_file(X "${rendered}")
  # A FIFO without a reader fails at once instead of blocking.
  execute_process(COMMAND mkfifo ${dir}/fifo RESULT_VARIABLE made)
  if(made EQUAL 0)
    run(ARGS -o fifo page.mustache)
    expect_eq("exit code" "${rc}" 1)
    expect_eq("stderr" "${err}" "qorvmustache: error: Failed to open fifo [No such device or address]\n")
  endif()

elseif(CASE STREQUAL "render-failure")
  # Each way a render fails: exit 1, one error line on standard error (the
  # log line's text without its id, the program's name once), nothing on
  # standard output, and an existing output file left as it was. A template
  # that does not parse is located in the file that holds the error, as
  # --check reads it, without the offset that ends the engine's message: the
  # partial's own file, without the indentation the render adds (main), the
  # file whose error the render met rather than the first broken one (two),
  # none when no file has that error (self), and never a partial the data
  # hide, which is a warning (hidden).
  # Arguments separated by commas, then "|" and standard error ([sc] for a
  # semicolon, which would split the row).
  put(keep.txt "keep me\n")
  put(unclosed.mustache "x{{#a}}y")
  put(badpartial.mustache "a{{>broken}}b\n")
  put(broken "{{/z}}")
  put(dir.mustache/.keep "")
  put(main.mustache "main\n  {{>part}}\n")
  put(part.mustache "x\n{{#open}}\n")
  put(two.mustache "{{#no}}{{>a}}{{/no}}{{>b}}")
  put(a "{{/x}}")
  put(b "ok\n {{#y}}")
  put(self.mustache "{{>self}}")
  put(hidden.mustache "{{>a}}{{>c}}")
  put(c "{{/x}}")
  put(a.json [=[{"a": 1}]=])
  set(rows
    "missing|qorvmustache: error: Failed to stat file missing [No such file or directory]\n"
    "dir.mustache|qorvmustache: error: dir.mustache is not a regular file\n"
    "unclosed|unclosed.mustache:1:2: error: Unclosed section \"a\"\n"
    "badpartial|broken:1:1: error: Unopened section \"z\"\n"
    "main|part.mustache:2:1: error: Unclosed section \"open\"\n"
    "two|b:2:2: error: Unclosed section \"y\"\n"
    "self|qorvmustache: error: self is illegal mustache format, Partials nested too deeply at 0\n"
    "hidden,a.json|hidden.mustache:1:1: warning: partial \"a\" renders nothing: the data member \"a\" hides it[sc] rename the member, or the partial's file and its tags\nc:1:1: error: Unopened section \"x\"\n")
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 args)
    list(GET row 1 log)
    string(REPLACE "," ";" args "${args}")
    string(REPLACE "\\n" "\n" log "${log}")
    string(REPLACE "[sc]" ";" log "${log}")
    run(ARGS ${args})
    expect_eq("exit code" "${rc}" 1)
    expect_eq("stdout" "${out}" "")
    expect_eq("stderr" "${err}" "${log}")
    run(ARGS -o keep.txt ${args})
    expect_eq("exit code" "${rc}" 1)
    expect_eq("stderr" "${err}" "${log}")
    expect_file(keep.txt "keep me\n")
  endforeach()
  # An output file that cannot be opened: the template is not examined.
  run(ARGS -o nodir/out.txt missing)
  expect_eq("exit code" "${rc}" 1)
  expect_eq("stderr" "${err}" "qorvmustache: error: Failed to open nodir/out.txt [No such file or directory]\n")

elseif(CASE STREQUAL "missing-partial")
  # A partial file that cannot be loaded renders as nothing; its log line
  # goes to the system log, and standard error has a warning at its tag in
  # its place. The render still succeeds.
  put(t.mustache "[{{>nopart}}]\n")
  run(ARGS t.mustache)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "[]\n")
  expect_eq("stderr" "${err}" "t.mustache:1:2: warning: cannot read partial \"nopart\": No such file or directory\n")

elseif(CASE STREQUAL "write-error")
  put(t.mustache "text\n")
  if(EXISTS /dev/full)
    run(ARGS t.mustache OUTPUT /dev/full)
    expect_eq("exit code" "${rc}" 1)
    expect_eq("stderr" "${err}" "qorvmustache: error: cannot write standard output: No space left on device\n")
    run(ARGS -o /dev/full t.mustache)
    expect_eq("exit code" "${rc}" 1)
    expect_eq("stderr" "${err}" "qorvmustache: error: Failed to flush /dev/full [No space left on device]\n")
  endif()

elseif(CASE STREQUAL "bad-json")
  # Data errors: exit 2, FILE:LINE:COLUMN: error: message from jsoncpp's reader,
  # nothing rendered, no output file created or changed.
  put(t.mustache "{{a}}\n")
  put(good.json [=[{"a": "1"}]=])
  put(keep.txt "keep me\n")
  set(rows
    "syntax.json|{\n  \"a\": [1,\n    tru]\n}|syntax.json:3:5: error: Syntax error: value, object or array expected."
    "comma.json|{\"a\": 1,}|comma.json:1:9: error: Missing '}' or object member name"
    "extra.json|{\"a\": 1} {}|extra.json:1:10: error: Extra non-whitespace after JSON value."
    "dup.json|{\"a\": 1, \"a\": 2}|dup.json:1:10: error: Duplicate key: 'a'"
    "empty.json||empty.json:1:1: error: Syntax error: value, object or array expected."
    # Comments, which the reader skips in places, and the first error when
    # it comes before one.
    "comment.json|{\"a\": 1 /* c */}|comment.json:1:9: error: Comments are not allowed."
    "line-comment.json|{\"a\": [1,\n  // two\n  2]}|line-comment.json:2:3: error: Comments are not allowed."
    "lone-comment.json|// nothing|lone-comment.json:1:1: error: Comments are not allowed."
    "before-comment.json|{\"a\" 1} // c|before-comment.json:1:6: error: Missing ':' after object member name")
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 content)
    list(GET row 2 message)
    string(REPLACE "\\n" "\n" content "${content}")
    put(${name} "${content}")
    run(ARGS t.mustache good.json ${name})
    expect_eq("exit code" "${rc}" 2)
    expect_eq("stdout" "${out}" "")
    expect_eq("stderr" "${err}" "${message}\n")
    run(ARGS -o keep.txt t.mustache ${name})
    expect_eq("exit code" "${rc}" 2)
    expect_file(keep.txt "keep me\n")
    run(ARGS -o created.txt t.mustache ${name})
    if(EXISTS ${dir}/created.txt)
      fail("created.txt was created for bad data")
    endif()
  endforeach()
  # "//" and "/*" inside strings are text.
  put(slashes.json [=[{"a": "//x/*"}]=])
  run(ARGS t.mustache slashes.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "//x/*\n")
  # A NUL byte ends nothing: it is an error where it stands, also inside a
  # string (CMake strings cannot hold one, printf writes them). Strings hold
  # UTF-8 text without raw control characters; escaped, a control character
  # is valid. Standard input too.
  foreach(row "nul-outside|{\"a\": 1}\\000garbage|1:9: error: NUL byte in the JSON text."
              "nul-string|{\"a\": \"x\\000y\"}|1:9: error: NUL byte in the JSON text."
              "nul-line|[1,\\n\\0002]|2:1: error: NUL byte in the JSON text."
              "text-esc|{\"a\": \"x\\033y\"}|1:9: error: Unescaped control character in a string."
              "text-newline|{\"a\": [1,\n\"x\ny\"]}|2:3: error: Unescaped control character in a string."
              "text-ff|{\"a\": \"\\303\\251\\377\"}|1:10: error: Invalid UTF-8 in a string."
              "text-surrogate|[\"\\355\\240\\200\"]|1:3: error: Invalid UTF-8 in a string."
              "text-unclosed|{\"a\": \"x\\001|1:9: error: Unescaped control character in a string.")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 content)
    list(GET row 2 where)
    execute_process(COMMAND printf "${content}" OUTPUT_FILE ${dir}/${name}.json)
    run(ARGS t.mustache ${name}.json)
    expect_eq("exit code" "${rc}" 2)
    expect_eq("stdout" "${out}" "")
    expect_eq("stderr" "${err}" "${name}.json:${where}\n")
  endforeach()
  run(ARGS t.mustache - INPUT ${dir}/text-esc.json)
  expect_eq("exit code" "${rc}" 2)
  expect_eq("stderr" "${err}" "<stdin>:1:9: error: Unescaped control character in a string.\n")
  put(escaped.json [=[{"a": "\u001b\u00e9"}]=])
  put(raw.mustache "{{{a}}}")
  run(ARGS raw.mustache escaped.json)
  expect_eq("exit code" "${rc}" 0)
  execute_process(COMMAND printf "\\033\\303\\251" OUTPUT_VARIABLE expected_raw)
  expect_eq("stdout" "${out}" "${expected_raw}")
  # Nesting as deep as the library accepts, and deeper, also with a small
  # stack (LIMITS: resource limits can be set for the program).
  string(REPEAT "[" 512 open)
  string(REPEAT "]" 512 close)
  put(deep512.json "${open}${close}")
  string(REPEAT "{\"a\": " 999 open)
  string(REPEAT "}" 999 close)
  put(deep999.json "${open}1${close}")
  set(deep "deep999.json:1:3073: error: Arrays and objects nested more than 512 levels deep.\n")
  run(ARGS t.mustache deep512.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "\n")
  run(ARGS t.mustache deep999.json)
  expect_eq("exit code" "${rc}" 2)
  expect_eq("stderr" "${err}" "${deep}")
  if(LIMITS)
    set(small_stack sh -c "ulimit -s 512 && exec \"$0\" \"$@\"")
    run(ARGS t.mustache deep512.json WRAP ${small_stack})
    expect_eq("exit code" "${rc}" 0)
    expect_eq("stdout" "${out}" "\n")
    run(ARGS t.mustache deep999.json WRAP ${small_stack})
    expect_eq("exit code" "${rc}" 2)
    expect_eq("stderr" "${err}" "${deep}")
    # On 256 KiB the accepted depth is what the stack allows: refused with
    # its position, or rendered, never a crash.
    set(smaller_stack sh -c "ulimit -s 256 && exec \"$0\" \"$@\"")
    run(ARGS t.mustache deep512.json WRAP ${smaller_stack})
    if(NOT rc EQUAL 0 AND NOT err MATCHES "^deep512.json:1:[0-9]+: error: Arrays and objects nested more than [0-9]+ levels deep.\n$")
      fail("deep512.json on 256 KiB: exit ${rc}, stderr [${err}]")
    endif()
    put(self.mustache "{{>self.mustache}}")
    run(ARGS -q self.mustache WRAP ${smaller_stack})
    expect_eq("exit code" "${rc}" 1)
    expect_eq("stderr" "${err}"
      "qorvmustache: error: self.mustache is illegal mustache format, Partials nested too deeply at 0\n")
  endif()
  # Standard input is named <stdin>; its line count includes CR LF endings.
  put(stdin.json "{\r\n\"a\": x}")
  run(ARGS t.mustache - INPUT ${dir}/stdin.json)
  expect_eq("exit code" "${rc}" 2)
  expect_eq("stderr" "${err}" "<stdin>:2:6: error: Syntax error: value, object or array expected.\n")
  # A data file without end whose size reads as 0 stops at the limit.
  run(ARGS t.mustache /proc/self/pagemap)
  expect_eq("exit code" "${rc}" 2)
  expect_eq("stderr" "${err}" "qorvmustache: error: cannot read /proc/self/pagemap: more than 64 MiB from a stream\n")
  # A data file that cannot be read.
  run(ARGS t.mustache nothere.json)
  expect_eq("exit code" "${rc}" 2)
  expect_eq("stderr" "${err}" "qorvmustache: error: cannot read nothere.json: No such file or directory\n")
  run(ARGS t.mustache .)
  expect_eq("exit code" "${rc}" 2)
  expect_eq("stderr" "${err}" "qorvmustache: error: cannot read .: Is a directory\n")

elseif(CASE STREQUAL "yaml")
  # .yaml and .yml files are YAML 1.2 streams, typed by the core schema:
  # yes is a string, 0x1F and 012 integers, 1e3 a real; keys are their text.
  # Several documents merge in order, with JSON files around them.
  put(t.mustache "{{answer}} {{hex}} {{exp}} {{lead}} [{{none}}] {{#on}}on{{/on}} {{quoted}} {{1}} {{#list}}{{.}}{{/list}} {{copy.x}}{{#copy.y}}{{.}}{{/copy.y}} {{last}}\n{{text}}")
  put(site.yaml "# a comment\nanswer: yes\nhex: 0x1F\nexp: 1e3\nlead: 012\nnone: ~\non: true\nquoted: \"0x1F\"\n1: one\nlist: [a, 'b', \"c\"]\ntext: |\n  two\n  lines\nbase: &b {x: X, y: [1, 2]}\ncopy: *b\n---\nlast: first\n")
  put(last.json [=[{"last": "json"}]=])
  put(more.yml "last: yml\n")
  set(rendered "yes 31 1000.0 12 [] on 0x1F one abc X12 json\ntwo\nlines\n")
  put(keep.txt "keep me\n")
  if(NOT YAML)
    run(ARGS t.mustache site.yaml)
    expect_eq("exit code" "${rc}" 2)
    expect_eq("stdout" "${out}" "")
    expect_eq("stderr" "${err}" "qorvmustache: error: cannot read site.yaml: this qorvmustache was built without YAML support (libyaml)\n")
    run(ARGS -o keep.txt t.mustache more.yml)
    expect_eq("exit code" "${rc}" 2)
    expect_file(keep.txt "keep me\n")
  else()
    # A real whose rendered text is not the text written warns, as in JSON.
    run(ARGS t.mustache site.yaml last.json)
    expect_eq("exit code" "${rc}" 0)
    expect_eq("stdout" "${out}" "${rendered}")
    expect_eq("stderr" "${err}" "site.yaml:4:6: warning: 1e3 renders as 1000.0; write \"1e3\" as a string to keep its text\n")
    run(ARGS t.mustache last.json site.yaml more.yml)
    string(REPLACE " json\n" " yml\n" rendered "${rendered}")
    expect_eq("stdout" "${out}" "${rendered}")
    # Standard input is JSON whatever it holds.
    run(ARGS t.mustache - INPUT ${dir}/more.yml)
    expect_eq("exit code" "${rc}" 2)
    expect_eq("stderr" "${err}" "<stdin>:1:1: error: Syntax error: value, object or array expected.\n")

    # Errors: FILE:LINE:COLUMN: message, exit 2, nothing written. Nine
    # levels of nine aliases would be 9^9 values: refused at the alias that
    # passes the bound. Columns count bytes.
    set(bomb "a0: &a0 [x, x, x, x, x, x, x, x, x]\n")
    foreach(level RANGE 1 9)
      math(EXPR previous "${level} - 1")
      string(REPEAT "*a${previous}, " 8 aliases)
      string(APPEND bomb "a${level}: &a${level} [${aliases}*a${previous}]\n")
    endforeach()
    put(bomb.yaml "${bomb}")
    put(dup.yaml "a: 1\nb:\n  c: 2\na: 3\n")
    put(grammar.yaml "üü: \"x\" y\n")
    put(tab.yaml "a:\n\tb: 1\n")
    put(merge.yaml "d: &d {a: 1}\ne:\n  <<: *d\n")
    put(inf.yaml "a: -.inf\n")
    put(nokey.yaml "? {a: b}\n: 1\n")
    put(crlf.yaml "a: 1\r\nb: *c\r\n")
    string(ASCII 27 esc)
    put(control.yaml "a: x${esc}[2J\n")
    # The messages hold semicolons, so each case is a call, not a list row.
    macro(expect_data_error name message)
      run(ARGS -o keep.txt t.mustache last.json ${name})
      expect_eq("exit code" "${rc}" 2)
      expect_eq("stdout" "${out}" "")
      expect_eq("stderr" "${err}" "${message}\n")
      expect_file(keep.txt "keep me\n")
    endmacro()
    expect_data_error(bomb.yaml "bomb.yaml:6:10: error: Aliases expand to more than 100000 values.")
    expect_data_error(dup.yaml "dup.yaml:4:1: error: Duplicate key: 'a'")
    expect_data_error(grammar.yaml "grammar.yaml:1:11: error: did not find expected key while parsing a block mapping")
    expect_data_error(tab.yaml "tab.yaml:2:1: error: found character that cannot start any token while scanning for the next token")
    expect_data_error(merge.yaml "merge.yaml:3:3: error: Merge keys (<<) are not part of YAML 1.2: write the members, or quote the key for a member named <<.")
    expect_data_error(inf.yaml "inf.yaml:1:4: error: '-.inf' is not a number that JSON data can hold; quote it to keep it as text.")
    expect_data_error(nokey.yaml "nokey.yaml:1:3: error: A key must be a scalar: JSON object member names are strings.")
    expect_data_error(crlf.yaml "crlf.yaml:2:4: error: Alias '*c' names no anchor before it in its document.")
    expect_data_error(control.yaml "control.yaml:1:5: error: Unescaped control character in a string.")

    # Nesting: as deep as JSON data may be (the top mapping and 511
    # sequences), and one level more, also with a small stack; a stream
    # nested a million levels deep ends at once.
    string(REPEAT "[" 511 open)
    string(REPEAT "]" 511 close)
    put(deep512.yaml "a: ${open}${close}\n")
    # An alias copies a node as deep.
    put(alias512.yaml "a: &x ${open}${close}\nb: *x\n")
    string(REPEAT "- " 512 open)
    put(deep513.yaml "a:\n  ${open}x\n")
    set(deep "deep513.yaml:2:1025: error: Arrays and objects nested more than 512 levels deep.\n")
    run(ARGS t.mustache deep512.yaml alias512.yaml)
    expect_eq("exit code" "${rc}" 0)
    run(ARGS t.mustache deep513.yaml)
    expect_eq("exit code" "${rc}" 2)
    expect_eq("stderr" "${err}" "${deep}")
    string(REPEAT "[[[[[[[[[[" 100000 open)
    put(million.yaml "${open}")
    run(ARGS t.mustache million.yaml TIMEOUT 10)
    expect_eq("exit code" "${rc}" 2)
    expect_eq("stderr" "${err}" "million.yaml:1:513: error: Arrays and objects nested more than 512 levels deep.\n")
    if(LIMITS)
      # As for JSON: 512 KiB take the whole depth; on 256 KiB the depth
      # accepted is what the stack allows, never a crash.
      set(small_stack sh -c "ulimit -s 512 && exec \"$0\" \"$@\"")
      set(smaller_stack sh -c "ulimit -s 256 && exec \"$0\" \"$@\"")
      foreach(name deep512.yaml alias512.yaml)
        run(ARGS t.mustache ${name} WRAP ${small_stack})
        expect_eq("exit code" "${rc}" 0)
        run(ARGS t.mustache ${name} WRAP ${smaller_stack})
        if(NOT rc EQUAL 0 AND NOT err MATCHES "^${name}:[12]:[0-9]+: error: Arrays and objects nested more than [0-9]+ levels deep.\n$")
          fail("${name} on 256 KiB: exit ${rc}, stderr [${err}]")
        endif()
      endforeach()
      run(ARGS t.mustache deep513.yaml WRAP ${small_stack})
      expect_eq("exit code" "${rc}" 2)
      expect_eq("stderr" "${err}" "${deep}")
    endif()
  endif()

elseif(CASE STREQUAL "set")
  # --set PATH=VALUE sets a member after all data files, wherever it stands:
  # VALUE is JSON when it is JSON, else a string; the path creates objects,
  # and an object merges into the one there.
  put(t.mustache "{{title}} {{n}} {{#on}}on{{/on}}{{^off}}off{{/off}} {{s}} {{#l}}<{{.}}>{{/l}} {{net.wan.ip}} {{net.wan.mtu}} {{word}} {{eq}}\n")
  put(d.json [=[{"title": "file", "off": true, "net": {"wan": {"ip": "10.0.0.1", "mtu": 1400}}}]=])
  run(ARGS --set title=cli t.mustache d.json --set n=1500 --set on=true --set off=false "--set=s=\"q\"" --set "l=[1, \"two\"]"
      --set "net.wan={\"mtu\": 1500}" --set word=hello --set eq=a=b)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "cli 1500 onoff q <1><two> 10.0.0.1 1500 hello a=b\n")
  expect_eq("stderr" "${err}" "")
  # Without data the path creates every object; later options win.
  run(ARGS t.mustache --set net.wan.mtu=1 --set net.wan.mtu=2 --set "net.wan.ip=[1")
  expect_eq("stdout" "${out}" "  off   [1 2  \n")
  # A path through a value that is not an object is an error, before
  # anything is rendered or written; a usage error shows the help hint.
  put(keep.txt "keep me\n")
  run(ARGS -o keep.txt t.mustache d.json --set net.wan.ip.v4=1)
  expect_eq("exit code" "${rc}" 2)
  expect_eq("stdout" "${out}" "")
  expect_eq("stderr" "${err}" "qorvmustache: error: --set net.wan.ip.v4: the data member net.wan.ip is a string, not an object\n")
  expect_file(keep.txt "keep me\n")
  run(ARGS t.mustache --set title=1 --set title.x=2)
  expect_eq("exit code" "${rc}" 2)
  expect_eq("stderr" "${err}" "qorvmustache: error: --set title.x: the data member title is a number, not an object\n")
  foreach(row "title|--set takes PATH=VALUE, not 'title'" "net..mtu=1|--set net..mtu=1: the path 'net..mtu' has an empty name"
              "=1|--set =1: the path '' has an empty name")
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 arg)
    list(GET row 1 message)
    run(ARGS t.mustache --set "${arg}")
    expect_eq("exit code" "${rc}" 2)
    expect_eq("stderr" "${err}" "qorvmustache: ${message}\nTry 'qorvmustache --help' for more information.\n")
  endforeach()

elseif(CASE STREQUAL "render-set")
  # --render TEMPLATE=OUTPUT renders every template with the data read once,
  # then replaces every output: an existing file, a new one, one in a
  # directory, one through a symbolic link (which stays a link).
  put(a.mustache "A {{v}}\n")
  put(b.mustache "B {{#l}}{{.}}{{/l}}\n")
  put(c.mustache "C {{>p}}\n")
  put(p "P{{v}}")
  put(d.json [=[{"v": "1", "l": ["x", "y"]}]=])
  put(e.json [=[{"v": "2"}]=])
  put(old.txt "old\n")
  put(sub/.keep "")
  put(target.txt "old target\n")
  file(CREATE_LINK target.txt ${dir}/link.txt SYMBOLIC)
  run(ARGS --render a.mustache=old.txt --render b=new.txt --render=c.mustache=sub/c.txt --render a=link.txt d.json e.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "")
  expect_eq("stderr" "${err}" "")
  expect_file(old.txt "A 2\n")
  expect_file(new.txt "B xy\n")
  expect_file(sub/c.txt "C P2\n")
  expect_file(target.txt "A 2\n")
  if(NOT IS_SYMLINK ${dir}/link.txt)
    fail("link.txt is no longer a symbolic link")
  endif()

  # One template that does not parse and one that is missing: nothing is
  # replaced or created, no new file is left, and each failure's messages
  # come in the order of the options, then the names of those that failed.
  put(bad.mustache "x\n{{#open}}")
  put(old.txt "old\n")
  put(target.txt "old target\n")
  run(ARGS --render a=old.txt --render bad=created.txt --render missing=sub/c.txt --render c.mustache=link.txt d.json)
  expect_eq("exit code" "${rc}" 1)
  expect_eq("stdout" "${out}" "")
  expect_eq("stderr" "${err}" "bad.mustache:2:1: error: Unclosed section \"open\"\nqorvmustache: error: Failed to stat file missing [No such file or directory]\nqorvmustache: error: nothing replaced: 2 of 4 templates failed: bad, missing\n")
  expect_file(old.txt "old\n")
  expect_file(target.txt "old target\n")
  expect_file(sub/c.txt "C P2\n")
  if(EXISTS ${dir}/created.txt)
    fail("a failed set created an output")
  endif()
  file(GLOB left RELATIVE ${dir} ${dir}/.* ${dir}/sub/.*)
  list(REMOVE_ITEM left sub/.keep)
  expect_eq("new files left" "${left}" "")

  # One file named twice, by another spelling or through a link, whether it
  # exists or is new: only the last text would stay, so nothing is replaced.
  put(old.txt "old\n")
  put(target.txt "old target\n")
  foreach(pair "old.txt;./old.txt" "link.txt;target.txt" "sub/n.txt;sub/../sub/n.txt")
    list(GET pair 0 first)
    list(GET pair 1 second)
    run(ARGS --render a=${first} --render b=${second} d.json)
    expect_eq("exit code (${pair})" "${rc}" 1)
    expect_eq("stderr (${pair})" "${err}" "qorvmustache: error: nothing replaced: ${first} and ${second} are one output\n")
  endforeach()
  expect_file(old.txt "old\n")
  expect_file(target.txt "old target\n")
  if(EXISTS ${dir}/sub/n.txt)
    fail("a set naming one new file twice created it")
  endif()

  # Warnings per template, in the order of the options; with --strict a
  # template with a warning fails, and nothing is replaced.
  put(w1.mustache "{{missing}}\n")
  put(w2.mustache "{{v}} {{titel}}\n")
  put(t.json [=[{"v": "V", "title": "T"}]=])
  set(warned "w2.mustache:1:7: warning: \"titel\" is not in the data; it renders empty; did you mean \"title\"?\nw1.mustache:1:1: warning: \"missing\" is not in the data; it renders empty\n")
  run(ARGS --render w2=w2.txt --render w1=old.txt t.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stderr" "${err}" "${warned}")
  expect_file(w2.txt "V \n")
  put(old.txt "old\n")
  run(ARGS --strict --render w2=w2.txt --render w1=old.txt --render a=a.txt t.json)
  expect_eq("exit code" "${rc}" 1)
  expect_eq("stderr" "${err}" "${warned}qorvmustache: error: nothing replaced: 2 of 3 templates failed: w2, w1\n")
  expect_file(old.txt "old\n")
  if(EXISTS ${dir}/a.txt)
    fail("a strict set with warnings created an output")
  endif()

  # FIFOs as -o treats them: without a reader the set fails at once and
  # replaces nothing; with one (the shell holds it open) it gets the text.
  execute_process(COMMAND mkfifo ${dir}/fifo RESULT_VARIABLE made)
  if(made EQUAL 0)
    run(ARGS --render a=old.txt --render b=fifo d.json TIMEOUT 5)
    expect_eq("exit code" "${rc}" 1)
    expect_eq("stderr" "${err}" "qorvmustache: error: Failed to open fifo [No such device or address]\nqorvmustache: error: nothing replaced: 1 of 2 templates failed: b\n")
    expect_file(old.txt "old\n")
    set(reader sh -c "exec 3<>fifo && \"$0\" \"$@\" && head -c 5 <&3 >got.txt")
    run(ARGS --render a=old.txt --render b=fifo d.json WRAP ${reader} TIMEOUT 5)
    expect_eq("exit code" "${rc}" 0)
    expect_eq("stderr" "${err}" "")
    expect_file(old.txt "A 1\n")
    expect_file(got.txt "B xy\n")
  endif()

  # Many renders at once, each with its own output; standard error is no
  # terminal here, so no progress line.
  set(args)
  foreach(i RANGE 1 250)
    list(APPEND args --render "c.mustache=many/${i}.txt")
  endforeach()
  put(many/.keep "")
  run(ARGS ${args} d.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stderr" "${err}" "")
  expect_file(many/1.txt "C P1\n")
  expect_file(many/250.txt "C P1\n")

elseif(CASE STREQUAL "usage")
  put(t.mustache "x\n")
  # Arguments separated by commas, then "|" and the message.
  set(rows
    "|no template given"
    "-x,t.mustache|unknown option '-x'"
    "--bogus,t.mustache|unknown option '--bogus'"
    "t.mustache,-o|option '-o' requires an argument"
    "--output=,t.mustache|the output file name is empty"
    "--check,-o,out,t.mustache|--check renders nothing, so it takes no --output"
    "t.mustache,-,-|standard input (-) can be read only once"
    "--directory=,t.mustache|the directory name is empty"
    "t.mustache,-C|option '-C' requires an argument"
    "--render,t.mustache|--render takes TEMPLATE=OUTPUT, not 't.mustache'"
    "--render,t.mustache=|--render takes TEMPLATE=OUTPUT, not 't.mustache='"
    "--render,=out|--render takes TEMPLATE=OUTPUT, not '=out'"
    "--render,t.mustache=-|--render writes files, not standard output: write ./- for a file named -"
    "--render,t.mustache=out,-o,x|--render writes its own outputs, so it takes no --output"
    "--check,--render,t.mustache=out|--check renders nothing, so it takes no --render"
    "--render,t.mustache=out,--render,t=out|--render names the output out twice")
  foreach(row IN LISTS rows)
    string(FIND "${row}" "|" bar)
    string(SUBSTRING "${row}" 0 ${bar} args)
    string(REPLACE "," ";" args "${args}")
    math(EXPR bar "${bar} + 1")
    string(SUBSTRING "${row}" ${bar} -1 message)
    run(ARGS ${args})
    expect_eq("exit code" "${rc}" 2)
    expect_eq("stdout" "${out}" "")
    expect_eq("stderr" "${err}" "qorvmustache: ${message}\nTry 'qorvmustache --help' for more information.\n")
  endforeach()
  if(EXISTS ${dir}/out)
    fail("a usage error wrote an output file")
  endif()

elseif(CASE STREQUAL "help-version")
  foreach(option --help -h)
    run(ARGS ${option})
    expect_eq("exit code" "${rc}" 0)
    expect_contains("stdout" "${out}" "Usage: qorvmustache [options] TEMPLATE [DATA.json ...]\n")
    foreach(name --check --strict --directory --quiet "go to the system log")
      expect_contains("stdout" "${out}" "${name}")
    endforeach()
    expect_eq("stderr" "${err}" "")
  endforeach()
  foreach(option --version -V)
    run(ARGS ${option})
    expect_eq("exit code" "${rc}" 0)
    expect_eq("stdout" "${out}" "qorvmustache ${VERSION}\n")
  endforeach()

elseif(CASE STREQUAL "check-good")
  # Partials are followed through sections and nested partials; partials that
  # include each other (a recursive tree) are checked once each.
  put(t.mustache "{{#items}}\n  {{>row}}\n{{/items}}{{>tree}}\n")
  put(row.mustache "<{{name}}>{{>cell}}\n")
  put(cell "{{^x}}-{{/x}}")
  put(tree "{{#children}}{{>tree}}{{>row}}{{/children}}")
  run(ARGS --check t.mustache)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "")
  expect_eq("stderr" "${err}" "")
  # Data documents are validated as well.
  put(bad.json "[")
  run(ARGS --check t.mustache bad.json)
  expect_eq("exit code" "${rc}" 2)
  expect_eq("stderr" "${err}" "bad.json:1:2: error: Syntax error: value, object or array expected.\n")

elseif(CASE STREQUAL "check-bad")
  # The first error of each file, as FILE:LINE:COLUMN: error: message without
  # the offset that ends the engine's message, in the order of the partial
  # tags, with a note at a later closing tag that closed a section of another
  # name; a missing partial is a warning at its tag.
  put(t.mustache "ok {{>good}}\n{{#s}}\n  {{>bad}}\n{{/s}}\n\t{{>gone}}\n{{>bad}}{{>bad2}}")
  put(good "fine\n")
  put(bad.mustache "line 1\nx {{#open}} {{/other}}\n")
  put(bad2 "\n\n   {{=< >}}")
  run(ARGS --check t.mustache)
  expect_eq("exit code" "${rc}" 1)
  expect_eq("stdout" "${out}" "")
  expect_eq("stderr" "${err}" "bad.mustache:2:3: error: Unclosed section \"open\"\nbad.mustache:2:13: note: \"{{/other}}\" closes no open section\nt.mustache:5:2: warning: cannot read partial \"gone\": No such file or directory\nbad2:3:4: error: Invalid set delimiter tag\n")
  # The template itself: an error stops the search there.
  put(top.mustache "a\r\nb {{/x}} {{>bad}}")
  run(ARGS -c top)
  expect_eq("exit code" "${rc}" 1)
  expect_eq("stderr" "${err}" "top.mustache:2:3: error: Unopened section \"x\"\n")
  run(ARGS -c nothere)
  expect_eq("exit code" "${rc}" 1)
  expect_eq("stderr" "${err}" "qorvmustache: error: cannot read template nothere: No such file or directory\n")

elseif(CASE STREQUAL "output-stdout")
  # -o - is standard output; ./- is a file named "-".
  write_site()
  foreach(args "-o;-" "--output=-")
    run(ARGS ${args} page.mustache base.json site.json)
    expect_eq("exit code" "${rc}" 0)
    expect_eq("stdout" "${out}" "${site_page}")
    expect_eq("stderr" "${err}" "")
  endforeach()
  if(EXISTS ${dir}/-)
    fail("-o - created a file named -")
  endif()
  run(ARGS -o ./- page.mustache base.json site.json)
  expect_eq("stdout" "${out}" "")
  expect_file(- "${site_page}")
  # -o /dev/stdout writes through standard output: appended to a log that
  # it is appended to, not a new file renamed over the log.
  put(app.log "earlier line\n")
  run(ARGS -o /dev/stdout page.mustache base.json site.json WRAP sh -c "exec \"$0\" \"$@\" >> app.log")
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stderr" "${err}" "")
  expect_file(app.log "earlier line\n${site_page}")
  file(GLOB leftovers ${dir}/.app.log.* ${dir}/*deleted*)
  expect_eq("files left behind" "${leftovers}" "")

elseif(CASE STREQUAL "directory")
  # -C changes directory first: the template, the data, the output and the
  # partials are all found from there, and several -C add up.
  put(sub/t.mustache "{{>p}} {{v}}\n")
  put(sub/p "P")
  put(sub/d.json [=[{"v": "V"}]=])
  put(sub/in/t.mustache "inner {{>p}}\n")
  put(sub/in/p "Q")
  run(ARGS -C sub t.mustache d.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "P V\n")
  expect_eq("stderr" "${err}" "")
  run(ARGS --directory=sub -o out.txt t.mustache d.json)
  expect_eq("exit code" "${rc}" 0)
  expect_file(sub/out.txt "P V\n")
  run(ARGS -C sub -C in t.mustache)
  expect_eq("stdout" "${out}" "inner Q\n")
  put(sub/bad "{{#s}}")
  put(sub/c.mustache "{{>bad}}")
  run(ARGS -C sub --check c.mustache)
  expect_eq("exit code" "${rc}" 1)
  expect_eq("stderr" "${err}" "bad:1:1: error: Unclosed section \"s\"\n")
  run(ARGS -C nothere t.mustache)
  expect_eq("exit code" "${rc}" 2)
  expect_eq("stdout" "${out}" "")
  expect_eq("stderr" "${err}" "qorvmustache: error: cannot change to directory nothere: No such file or directory\n")

elseif(CASE STREQUAL "quiet")
  # -q keeps the library's lines out of the system log; standard error has
  # the same warnings and errors as without it.
  put(t.mustache "[{{>nopart}}]\n")
  put(bad.mustache "  {{>broken}}")
  put(broken "x\n{{/z}}")
  run(ARGS -q t.mustache)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "[]\n")
  expect_eq("stderr" "${err}" "t.mustache:1:2: warning: cannot read partial \"nopart\": No such file or directory\n")
  run(ARGS --quiet -o out.txt bad)
  expect_eq("exit code" "${rc}" 1)
  expect_eq("stderr" "${err}" "broken:2:1: error: Unopened section \"z\"\n")

elseif(CASE STREQUAL "check-warnings")
  # Partial tags that load nothing and partial files that cannot be read are
  # warnings at their tags; they fail the check only with --strict. A partial
  # hidden by the data is not followed (net would not parse); <%>row%> loads
  # row, since {{>row}} registers the name.
  put(t.mustache "{{>net}} {{>row}}\n{{=<% %>=}}<%>other%> <%>row%><%={{ }}=%>\n  {{ >spaced}}\n{{>gone}}\n")
  put(net "NET {{#open}}")
  put(row "{{>cell}}")
  put(cell "{{=| |=}}|>deep|")
  put(other "")
  put(spaced "")
  put(deep "")
  put(d.json [=[{"net": "x"}]=])
  set(warnings "t.mustache:2:12: warning: partial \"other\" loads nothing: only {{>other}} written with the default delimiters loads a file\nt.mustache:3:3: warning: partial \"spaced\" loads nothing: a blank after \"{{\" keeps it from loading a file; write {{>spaced}}\n")
  set(nested "cell:1:10: warning: partial \"deep\" loads nothing: only {{>deep}} written with the default delimiters loads a file\nt.mustache:4:1: warning: cannot read partial \"gone\": No such file or directory\n")
  set(hidden "t.mustache:1:1: warning: partial \"net\" renders nothing: the data member \"net\" hides it; rename the member, or the partial's file and its tags\n")
  run(ARGS --check t.mustache d.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "")
  expect_eq("stderr" "${err}" "${hidden}${warnings}${nested}")
  run(ARGS --check --strict t.mustache d.json)
  expect_eq("exit code" "${rc}" 1)
  expect_eq("stderr" "${err}" "${hidden}${warnings}${nested}")
  # Without the data, net is followed and its error counts.
  run(ARGS --check t.mustache)
  expect_eq("exit code" "${rc}" 1)
  expect_eq("stderr" "${err}" "${warnings}net:1:5: error: Unclosed section \"open\"\n${nested}")
  # Data that end as something else than an object register no partial; an
  # object after an array replaces it.
  put(one.mustache "x {{>row}}")
  put(array.json "[1]")
  put(other.json [=[{"a": 1}]=])
  run(ARGS --check one.mustache other.json array.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stderr" "${err}" "one.mustache:1:3: warning: partial \"row\" loads nothing: the data are not an object, so no partial is registered; make the last document an object\n")
  run(ARGS --check one.mustache array.json other.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stderr" "${err}" "cell:1:10: warning: partial \"deep\" loads nothing: only {{>deep}} written with the default delimiters loads a file\n")
  # A name too long for a path is not registered; the warning shows it cut.
  string(REPEAT "A" 4096 long)
  string(REPEAT "A" 256 cut)
  put(long.mustache "x\n {{>${long}}}")
  run(ARGS --check long.mustache)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stderr" "${err}" "long.mustache:2:2: warning: partial \"${cut}...\" loads nothing: a name longer than 4095 bytes names no file\n")

elseif(CASE STREQUAL "warnings")
  # What renders other than the template and the data seem to say: a
  # warning at its place, once per place, on every render and on --check
  # with data. Without --strict the render succeeds as before; with it, it
  # fails and writes nothing: not to standard output, and -o FILE stays as it
  # was. Arguments separated by commas, then "|" and standard error ([sc] for
  # a semicolon); an empty one is a render without warnings.
  put(typo.mustache "ip address {{hostnme}}\n")
  put(typo.json [=[{"hostname": "r1", "mtu": "1500"}]=])
  put(raw.mustache "[{{{a}}}][{{&b}}]")
  put(dotted.mustache "{{site.nme}}")
  put(site.json [=[{"site": {"name": "x"}, "l": [{}, {"n": "1"}, {}], "acl": [1, 2], "opt": false}]=])
  put(list.mustache "{{#l}}[{{n}}]{{/l}}")
  put(optional.mustache "{{#nothere}}x{{/nothere}}{{^nothere}}y{{/nothere}}{{#opt}}z{{/opt}}\n")
  put(hidden.mustache "{{#acl}}{{>acl}}{{/acl}}\n")
  put(acl "permit\n")
  put(written.mustache "{{=<% %>=}}<%>p%><%={{ }}=%>\n{{ >p}}\n")
  put(p "P")
  put(gone.mustache "a\n  {{>nothere}}\n")
  put(inner.mustache "x\n  {{>part}}\n")
  put(part "a\n{{zz}}\n")
  put(number.mustache "{{v}}\n")
  put(number.json "{\n  \"v\": 4.2,\n  \"w\": [0.5, 0.1], \"i\": 7, \"s\": \"4.2\"\n}")
  set(rows
    "typo.mustache,typo.json|typo.mustache:1:12: warning: \"hostnme\" is not in the data[sc] it renders empty[sc] did you mean \"hostname\"?\n"
    "raw.mustache,typo.json|raw.mustache:1:2: warning: \"a\" is not in the data[sc] it renders empty\nraw.mustache:1:11: warning: \"b\" is not in the data[sc] it renders empty\n"
    "dotted.mustache,site.json|dotted.mustache:1:1: warning: \"site.nme\" is not in the data[sc] it renders empty[sc] did you mean \"site.name\"?\n"
    "list.mustache,site.json|list.mustache:1:8: warning: \"n\" is not in the data[sc] it renders empty\n"
    "optional.mustache,site.json|"
    "hidden.mustache,site.json|hidden.mustache:1:9: warning: partial \"acl\" renders nothing: the data member \"acl\" hides it[sc] rename the member, or the partial's file and its tags\n"
    "written.mustache|written.mustache:1:12: warning: partial \"p\" loads nothing: only {{>p}} written with the default delimiters loads a file\nwritten.mustache:2:1: warning: partial \"p\" loads nothing: a blank after \"{{\" keeps it from loading a file[sc] write {{>p}}\n"
    "gone.mustache|gone.mustache:2:3: warning: cannot read partial \"nothere\": No such file or directory\n"
    "inner.mustache|part:2:1: warning: \"zz\" is not in the data[sc] it renders empty\n"
    "number.mustache,number.json|number.json:2:8: warning: 4.2 renders as 4.2000000000000002[sc] write \"4.2\" as a string to keep its text\nnumber.json:3:14: warning: 0.1 renders as 0.10000000000000001[sc] write \"0.1\" as a string to keep its text\n")
  foreach(row IN LISTS rows)
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 args)
    list(GET row 1 expected)
    string(REPLACE "," ";" args "${args}")
    string(REPLACE "\\n" "\n" expected "${expected}")
    string(REPLACE "[sc]" ";" expected "${expected}")
    set(strict_rc 1)
    if(expected STREQUAL "")
      set(strict_rc 0)
    endif()
    run(ARGS ${args})
    expect_eq("exit code" "${rc}" 0)
    expect_eq("stderr" "${err}" "${expected}")
    set(rendered "${out}")
    run(ARGS --strict ${args})
    expect_eq("exit code" "${rc}" ${strict_rc})
    expect_eq("stderr" "${err}" "${expected}")
    if(strict_rc EQUAL 1)
      expect_eq("stdout" "${out}" "")
    else()
      expect_eq("stdout" "${out}" "${rendered}")
    endif()
    put(keep.txt "keep me\n")
    run(ARGS --strict -o keep.txt ${args})
    expect_eq("exit code" "${rc}" ${strict_rc})
    expect_eq("stderr" "${err}" "${expected}")
    if(strict_rc EQUAL 1)
      expect_file(keep.txt "keep me\n")
    else()
      expect_file(keep.txt "${rendered}")
    endif()
    run(ARGS -o out.txt ${args})
    expect_eq("exit code" "${rc}" 0)
    expect_file(out.txt "${rendered}")
  endforeach()
  # --check with the data says what the render says about the tags that it
  # reaches, and fails with --strict.
  run(ARGS --check typo.mustache typo.json)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "")
  expect_eq("stderr" "${err}" "typo.mustache:1:12: warning: \"hostnme\" is not in the data; it renders empty; did you mean \"hostname\"?\n")
  run(ARGS --check --strict typo.mustache typo.json)
  expect_eq("exit code" "${rc}" 1)
  # -q keeps the warnings.
  run(ARGS -q gone.mustache)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stderr" "${err}" "gone.mustache:2:3: warning: cannot read partial \"nothere\": No such file or directory\n")

elseif(CASE STREQUAL "colour")
  # The words error, warning and note are coloured as GCC colours them when
  # standard error is a terminal (script gives the program one), unless
  # NO_COLOR is set to something.
  find_program(SCRIPT script)
  if(SCRIPT AND NOT EMULATOR)
    put(t.mustache "{{x}}\n{{^s}}\n{{/t}}\n")
    put(t.json "{}")
    string(ASCII 27 esc)
    set(warning "${esc}[01;35m${esc}[Kwarning:${esc}[m${esc}[K")
    set(error "${esc}[01;31m${esc}[Kerror:${esc}[m${esc}[K")
    set(note "${esc}[01;36m${esc}[Knote:${esc}[m${esc}[K")
    foreach(no_color "" "1")
      execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=NO_COLOR "NO_COLOR=${no_color}"
        ${SCRIPT} -qec "'${TOOL}' t.mustache 2>&1 >/dev/null; '${TOOL}' --check t.mustache 2>&1" /dev/null
        WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE o TIMEOUT 30)
      string(REPLACE "\r\n" "\n" o "${o}")
      set(ran "script, NO_COLOR=${no_color}")
      if(no_color STREQUAL "")
        expect_eq("terminal" "${o}" "t.mustache:2:1: ${error} Unclosed section \"s\"\nt.mustache:3:1: ${note} \"{{/t}}\" closes no open section\nt.mustache:2:1: ${error} Unclosed section \"s\"\nt.mustache:3:1: ${note} \"{{/t}}\" closes no open section\n")
      else()
        expect_eq("terminal" "${o}" "t.mustache:2:1: error: Unclosed section \"s\"\nt.mustache:3:1: note: \"{{/t}}\" closes no open section\nt.mustache:2:1: error: Unclosed section \"s\"\nt.mustache:3:1: note: \"{{/t}}\" closes no open section\n")
      endif()
    endforeach()
    put(w.mustache "{{x}}\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=NO_COLOR ${SCRIPT} -qec "'${TOOL}' w.mustache 2>&1 >/dev/null" /dev/null
      WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE o TIMEOUT 30)
    string(REPLACE "\r\n" "\n" o "${o}")
    expect_eq("terminal" "${o}" "w.mustache:1:1: ${warning} \"x\" is not in the data; it renders empty\n")
  endif()
  # Not a terminal: no colour.
  put(w.mustache "{{x}}\n")
  run(ARGS w.mustache)
  expect_eq("stderr" "${err}" "w.mustache:1:1: warning: \"x\" is not in the data; it renders empty\n")

elseif(CASE STREQUAL "hostile")
  # Special files are never read as templates, partials or data, and never
  # opened when that could block: a FIFO, a device, a link to one. Each run
  # has a few seconds.
  put(t.mustache "[{{>q}}][{{>/dev/zero}}][{{>u}}]\n")
  execute_process(COMMAND mkfifo ${dir}/q)
  file(CREATE_LINK /dev/urandom ${dir}/u SYMBOLIC)
  run(ARGS t.mustache TIMEOUT 5)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stdout" "${out}" "[][][]\n")
  expect_eq("stderr" "${err}" "t.mustache:1:2: warning: cannot read partial \"q\": Not a regular file\nt.mustache:1:10: warning: cannot read partial \"/dev/zero\": Not a regular file\nt.mustache:1:26: warning: cannot read partial \"u\": Not a regular file\n")
  run(ARGS --check t.mustache TIMEOUT 5)
  expect_eq("exit code" "${rc}" 0)
  expect_eq("stderr" "${err}" "t.mustache:1:2: warning: cannot read partial \"q\": Not a regular file\nt.mustache:1:10: warning: cannot read partial \"/dev/zero\": Not a regular file\nt.mustache:1:26: warning: cannot read partial \"u\": Not a regular file\n")
  run(ARGS --check q TIMEOUT 5)
  expect_eq("exit code" "${rc}" 1)
  expect_eq("stderr" "${err}" "qorvmustache: error: cannot read template q: not a regular file\n")
  # Data: a device is refused; a stream that does not end stops at 64 MiB.
  run(ARGS t.mustache /dev/zero TIMEOUT 5)
  expect_eq("exit code" "${rc}" 2)
  expect_eq("stderr" "${err}" "qorvmustache: error: cannot read /dev/zero: Not a regular file\n")
  run(ARGS t.mustache - INPUT /dev/zero TIMEOUT 10)
  expect_eq("exit code" "${rc}" 2)
  expect_eq("stdout" "${out}" "")
  expect_eq("stderr" "${err}" "qorvmustache: error: cannot read standard input: more than 64 MiB from a stream\n")

  # Control bytes in names and paths reach standard error as #ooo.
  string(ASCII 27 esc)
  put(names.mustache "[{{>a\nb}}]{{#s\tx}}")
  run(ARGS names.mustache)
  expect_eq("exit code" "${rc}" 1)
  expect_eq("stderr" "${err}" "names.mustache:2:5: error: Unclosed section \"s#011x\"\n")
  put(partial.mustache "[{{>a\nb}}]")
  run(ARGS --check partial.mustache)
  expect_eq("stderr" "${err}" "partial.mustache:1:2: warning: cannot read partial \"a#012b\": No such file or directory\n")
  run(ARGS t.mustache "x${esc}[2J.json")
  expect_eq("stderr" "${err}" "qorvmustache: error: cannot read x#033[2J.json: No such file or directory\n")
  run(ARGS -C "no\ndir" t.mustache)
  expect_eq("stderr" "${err}" "qorvmustache: error: cannot change to directory no#012dir: No such file or directory\n")
  run(ARGS "--bo${esc}gus" t.mustache)
  expect_eq("stderr" "${err}" "qorvmustache: unknown option '--bo#033gus'\nTry 'qorvmustache --help' for more information.\n")

  # Out of memory: one message, exit 1, the output file as it was. Two
  # sections over a list of 1000 repeat a 100 KB value a million times.
  if(LIMITS)
    put(many.mustache "{{#l}}{{#l}}{{{s}}}{{/l}}{{/l}}")
    string(REPEAT "0," 999 elements)
    string(REPEAT "x" 100000 value)
    put(many.json "{\"l\": [${elements}0], \"s\": \"${value}\"}")
    put(keep.txt "keep me\n")
    set(small_memory sh -c "ulimit -v 600000 && exec \"$0\" \"$@\"")
    foreach(args "-o;keep.txt;many.mustache;many.json" "many.mustache;many.json")
      run(ARGS ${args} WRAP ${small_memory})
      expect_eq("exit code" "${rc}" 1)
      expect_eq("stdout" "${out}" "")
      expect_eq("stderr" "${err}" "qorvmustache: error: out of memory\n")
      expect_file(keep.txt "keep me\n")
    endforeach()
    run(ARGS -o created.txt many.mustache many.json WRAP ${small_memory})
    expect_eq("exit code" "${rc}" 1)
    file(GLOB left RELATIVE ${dir} ${dir}/*created.txt*)
    expect_eq("files left for created.txt" "${left}" "")
  endif()

else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
