<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:exsl="http://exslt.org/common" xmlns:func="http://exslt.org/functions"
    xmlns:f="urn:f" extension-element-prefixes="func" exclude-result-prefixes="exsl f">
<xsl:decimal-format name="eu" decimal-separator="," grouping-separator="."/>
<xsl:variable name="g" select="'G'"/>
<func:function name="f:two">
  <xsl:param name="a"/>
  <xsl:param name="b" select="'dflt'"/>
  <func:result select="concat($a, '-', $b, '-', $g)"/>
</func:function>
<func:function name="f:fact">
  <xsl:param name="n"/>
  <xsl:choose>
    <xsl:when test="$n &lt;= 1"><func:result select="1"/></xsl:when>
    <xsl:otherwise><func:result select="$n * f:fact($n - 1)"/></xsl:otherwise>
  </xsl:choose>
</func:function>
<xsl:template match="/">
  <xsl:variable name="tree"><x/><x/><x/></xsl:variable>
  <r eu="{format-number(1234567.891, '#.##0,00', 'eu')}"
     plain="{format-number(1234567.891, '#,##0.00')}"
     same-id="{generate-id(//book[1]/@id) = generate-id(//book[1]/@id)}"
     other-id="{generate-id(//book[1]) = generate-id(//book[2])}"
     no-id="{generate-id(/none)}"
     version="{system-property('xsl:version')}"
     for-each="{element-available('xsl:for-each')}"
     node-set="{function-available('exsl:node-set')}"
     count="{count(exsl:node-set($tree)/x)}"
     two="{f:two('x')}" fact="{f:fact(10)}"
     sheet="{name(document('')/*)}">
    <xsl:for-each select="//book"><b id="{generate-id() = generate-id(current())}"/></xsl:for-each>
  </r>
</xsl:template>
</xsl:stylesheet>
