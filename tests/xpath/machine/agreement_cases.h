// The documents and expressions of the machine's gate, shared with the comparison against
// libxml2 (which reads only the parsed documents and the XPath 1.0 expressions).
#pragma once

namespace machine_cases {

inline const char* const kDocuments[] = {
    // default and prefixed namespaces
    "<?xml version='1.0'?><r xmlns='urn:d' xmlns:p='urn:p'><a id='1' p:k='v'><b>1</b>"
    "<p:b>2</p:b></a><p:a id='2'><b>3</b></p:a><c xmlns=''><a id='x'><b>4</b></a><a/>"
    "<p:a id='3' k='7'/></c></r>",
    // references in attribute values and empty values
    "<r><a t='a&amp;b' u='&#38;' e='' id='x'/><a t='a&#38;b' e='x'/><b t='' id='i2'/>"
    "<a t='a&amp;b' k='07'>z</a><c><a id='x' t='&lt;&gt;'/></c></r>",
    // nested elements of one name
    "<s><s id='1'><t>A</t><s id='x'><t>C</t><a><a id='x'><b>3</b></a></a></s></s><t>B</t>"
    "<u><s/><a id='x'/></u></s>",
    // comments and processing instructions around the root
    "<!--c1--><?p1 d?><r><x id='x'/><!--in--><?p2 e?><a><b/></a></r><!--c2--><?p3?>",
    // mixed content and numbers in text
    "<r>t1<i id='x'><price> 12abc</price><price>4</price><price>5</price>x</i><i><price>"
    "</price></i><i id='i'><price>NaN</price><price>-1</price></i><p>1</p><p>x</p><p>2.5</p>"
    "<a><b>2</b><b>3</b></a>tail</r>",
};

// Expressions run on every document.
inline const char* const kExpressions[] = {
    // document-wide searches
    "//a", "//b", "//*", "//item", "//p:a", "//q:a", "//p:*", "//x:a", "//s", "//t", "//nosuch",
    "//a[@id='x']", "//a[@id='1']", "//a[@id='']", "//a[@e='']", "//a[@t='a&b']", "//a[@t]",
    "//item[@id='x']", "//a[@id=$s]", "//a[@k=$n]", "//a[@k=$s]", "//a[@id=$yes]",
    "//a[@id=$no]", "//a[@id=$nodes]", "//a[@id=$missing]", "//nosuch[@id=$missing]",
    "//a[$s=@id]", "//*[@id='x']", "//*[@id]", "//*[@p:k]", "//a[@xmlns]",
    "//text()", "//comment()", "//node()", "//processing-instruction()",
    "//processing-instruction('p2')", "//processing-instruction('')",
    // roots and absolute steps
    "/", "/*", "/r", "/s", "/r/a", "/r/*", "/*/*", "/r/c/a", "/descendant::a", "/descendant::*",
    "/descendant-or-self::a", "/descendant-or-self::*", "/descendant-or-self::node()",
    "/descendant-or-self::*/a", "/descendant::a/b", "/r[1]", "/a[1]/b", "/child::p:a",
    // // followed by other axes
    "//@id", "//@*", "//self::a", "//descendant::a", "//descendant-or-self::b",
    "//parent::a", "//ancestor::a", "//following-sibling::*", "//preceding-sibling::a",
    "//a[1]", "//a[2]", "//*[1]", "//b[1][@c]", "//*[last()]", "//a/@id", "//a/..",
    "//b/parent::*", "//t/parent::*", "//t/parent::s", "//s/t", "//a//b", "//s//t",
    "//a//a", "//a//*", "//*//a[@id='x']", "//s//s", "//u//a[@id='x']", "//a//b[@c]",
    "//a/b[2]", "//s/s/t", "//*/a", "//a/b/..", "//@id/..", "//@*/parent::*",
    // ancestors of selections in document order
    "//*/ancestor-or-self::*", "//b/ancestor-or-self::node()", "//@id/ancestor-or-self::node()",
    "//t/ancestor::s", "//a/ancestor::*", "(//a | //b)/ancestor-or-self::a", "$nodes/ancestor::*",
    "//a//b/ancestor::a", "//text()/ancestor::*", "//a/@*/ancestor::node()",
    // predicates that run as filters
    "//a[b > 2]", "//a[b = 3]", "//a[b != 3]", "//a[b < 2]", "//a[b <= 2]", "//a[b >= 3]",
    "//i[price > 10]", "//i[price = 0]", "//i[price > -1]", "//i[price = 5]",
    "//i[price != 4]", "//i[price < 100]", "//a[b > 2][@id]", "//a[@id][b]",
    "//*[@id='x'][@t]", "//a[b > 2][@c]", "//a[@t='a&b'][@e]", "//i[@id][price >= 4]",
    "//p:a[@id='2']", "//a[p:b = 2]", "//*[b > 1]",
    // predicates evaluated by the tree over the whole selection
    "//a[b]", "//a[b/b]", "//a[.//b]", "//a[@id != 'x']", "//i[price > 4 and price < 100]",
    "//a[@id = 'x' or b]", "//s[t = 'A']", "//*[self::a or self::b]", "//a[../b]",
    "//a[following-sibling::*]", "//a[$nodes]", "//a[b][@id]", "//a[@id][b][1]",
    "//a[count(b) = 1]", "//a[b and last() = 1]", "//a[position() = 1 or b]", "r/a[b]",
    "//@id[. = 'x']", "//a[b]/b[. > 1]", "descendant::a[b > 1 or @id]", "//t[. = 'A']/..",
    "//a[b!1]", "//a[b!2]", "//b[../a!1]",
    // relative paths from the document node
    "a", "*", "r", "r/a", "*/a", "*/*/b", "r//a", "s//t", "descendant::a", "descendant::*",
    "descendant-or-self::a", "descendant::a[@id='x']", "descendant-or-self::*[@id]",
    "descendant::*[@id='x']", "descendant-or-self::*[@id='x']", "child::*", "self::node()",
    "./a", ".//a", "..", "r/a/@id", "r/a/@*", "*/@id", "r/a[1]", "r/a[2]", "r/*[3]",
    // paths after other values
    "(//a)[1]", "(//a)[last()]/b", "(//a | //b)/..", "(//b)/..//a", "$nodes/..",
    "$nodes/b", "$nodes//a", "$s/a", "'x'/a",
    // unions and comparisons of plain values
    "//a | //b", "//b | //a", "//a/@id | //a", "//a | //a", "//t | //s/t", "1 = 1", "'1' = '01'",
    "'a' = 'a'", "1 < 2", "'abc' < 'abd'", "'2' > '10'", "1 | 2",
    // operators the tree evaluator answers
    "1 + 2 * 3", "-(2)", "-(0)", "7 idiv 2", "7 idiv 0", "7 mod -2", "//a or //b",
    "//nosuch and //a", "count(//a) > 1", "//a = 'x'", "//a/@id = 'x'", "//b = 3",
    "//a[position() = 2]", "//a[last()]", "//a[@id='x' or b]", "//a[not(@id)]",
    // intrinsic and folded calls (they stand for the built-ins only)
    "count(//a)", "count(//*)", "sum(//p)", "sum(//b)", "string(//a)", "number(//b)",
    "boolean(//a)", "not(//a)", "true()", "false()", "position()", "last()",
    "concat('a', 'b', 'c')", "concat('a', 1)", "contains('abc', '')", "contains('abc', 'd')",
    "substring('12345', 1.5, 2.6)", "substring('12345', -1.5, 5)", "substring('abc', 2)",
    "substring('\xc3\xa9t\xc3\xa9', 2)", "string()", "number()", "p:count(//a)",
    "unknown()", "//a[f()]",
    // XPath 2.0 and later forms
    "//a ! name()", "(1, 2)", "for $x in //a return $x", "//a[@id eq 'x']", "(//a)[1] is (//a)[1]",
};

} // namespace machine_cases
