<xsl:stylesheet xmlns:xsl="http://www.w3.org/1999/XSL/Transform" version="1.0" xmlns:x="urn:x" exclude-result-prefixes="x">
<xsl:strip-space elements="*"/>
<xsl:template match="/">
  <out>
    <all><xsl:copy-of select="/"/></all>
    <e><xsl:copy-of select="//x:e"/></e>
    <attrs><xsl:copy-of select="//@*"/></attrs>
    <leaves><xsl:copy-of select="/r/comment() | /r/processing-instruction()"/></leaves>
    <num><xsl:copy-of select="count(//n)"/></num>
    <shallow><xsl:for-each select="/r/*"><xsl:copy><xsl:value-of select="name()"/></xsl:copy></xsl:for-each></shallow>
  </out>
</xsl:template>
</xsl:stylesheet>
