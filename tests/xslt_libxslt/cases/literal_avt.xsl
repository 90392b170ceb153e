<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/">
  <list count="{count(//book)}" first="{//book[1]/@id}-{//book[last()]/@id}">
    <xsl:for-each select="//book"><item ref="{@id}" y="{@year + 1}">{literal}</item></xsl:for-each>
  </list>
</xsl:template>
</xsl:stylesheet>
